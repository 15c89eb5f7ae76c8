// brambleton-sign: the publisher's tool for the signed configuration
// documents.
//
//   brambleton-sign keygen [KEYFILE]        new key pair: writes the private key
//                                           (PEM, mode 0600, never over an
//                                           existing file) and prints the public
//                                           key for BRAMBLETON_CONFIG_SIGNING_KEY
//   brambleton-sign pubkey KEYFILE          prints the public key again
//   brambleton-sign sign --release N --expires YYYY-MM-DD KEYFILE DOCUMENT...
//                                           writes DOCUMENT.sig beside each
//                                           document: its release, its expiry
//                                           and the signature of both with its
//                                           exact bytes (see SignatureFile)
//   brambleton-sign blocks [--block-size N] FILE...
//                                           writes FILE.blocks beside each
//                                           package file (the SHA-256 of each
//                                           block of N bytes, 1 MiB unless
//                                           told; N may end in K or M) and
//                                           prints "<digest>  FILE": the value
//                                           of the file's "blocks" attribute

#include "core/document_signer.h"
#include "core/signature_file.h"
#include "download/block_map.h"
#include "download/sha256_hasher.h"
#include "platform/file_replacer.h"

#include <fstream>
#include <iostream>
#include <iterator>
#include <stdexcept>
#include <string>
#include <vector>

namespace {
const char kDefaultKeyFile[] = "brambleton-signing.pem";

int Usage() {
    std::cerr << "usage: brambleton-sign keygen [KEYFILE]\n"
                 "       brambleton-sign pubkey KEYFILE\n"
                 "       brambleton-sign sign --release N --expires YYYY-MM-DD KEYFILE DOCUMENT...\n"
                 "  (sign both documents in one call, with one release: the program takes\n"
                 "   them only together, and never a release lower than one it took before)\n"
                 "       brambleton-sign blocks [--block-size N] FILE...\n";
    return 2;
}

std::string ReadWhole(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) throw std::runtime_error("Cannot read " + path);
    std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    if (in.bad()) throw std::runtime_error("Cannot read " + path);
    return bytes;
}

void SignDocument(const DocumentSigner& signer, const std::string& document, uint64_t release,
                  const std::string& expires) {
    const std::string bytes = ReadWhole(document);
    const std::string signature = signer.SignatureFileText(bytes.data(), bytes.size(), release, expires);
    const wxString problem = FileReplacer::Replace(wxString::FromUTF8(document + ".sig"), signature.data(),
                                                   signature.size(), 0644);
    if (!problem.empty()) throw std::runtime_error(std::string(problem.utf8_str()));
    std::cout << document << ".sig\n";
}
// A block size in bytes, or with K or M for KiB or MiB; 0 when it is not
// one or lies outside what a player's program accepts.
uint64_t ParseBlockSize(const std::string& text) {
    uint64_t unit = 1;
    std::string digits = text;
    if (!digits.empty() && (digits.back() == 'K' || digits.back() == 'M')) {
        unit = digits.back() == 'K' ? 1024 : 1024 * 1024;
        digits.pop_back();
    }
    if (digits.empty() || digits.size() > 12 || digits.find_first_not_of("0123456789") != std::string::npos) return 0;
    const uint64_t size = std::stoull(digits) * unit;
    return size >= BlockMap::kMinBlockSize && size <= BlockMap::kMaxBlockSize ? size : 0;
}

// Writes FILE.blocks and prints the digest of the map and the file name.
void WriteBlockMap(const std::string& file, uint64_t blockSize) {
    std::ifstream in(file, std::ios::binary);
    if (!in) throw std::runtime_error("Cannot read " + file);
    std::vector<char> block(blockSize);
    std::vector<std::string> digests;
    uint64_t fileSize = 0;
    for (;;) {
        in.read(block.data(), static_cast<std::streamsize>(block.size()));
        const std::streamsize got = in.gcount();
        if (in.bad()) throw std::runtime_error("Cannot read " + file);
        if (got <= 0) break;
        Sha256Hasher hasher;
        hasher.Update(block.data(), static_cast<size_t>(got));
        digests.push_back(hasher.HexDigest());
        fileSize += static_cast<uint64_t>(got);
        if (!in) break;
    }
    const std::string map = BlockMap::Format(blockSize, fileSize, digests);
    // What the player's program will read: refuse to publish anything else.
    std::string reason;
    if (map.size() > BlockMap::kMaxMapBytes || !BlockMap::Parse(map, &reason))
        throw std::runtime_error(file + " cannot have a block map in blocks of " + std::to_string(blockSize) +
                                 " bytes: " + (reason.empty() ? "too many blocks" : reason));
    const wxString problem = FileReplacer::Replace(wxString::FromUTF8(file + ".blocks"), map.data(), map.size(), 0644);
    if (!problem.empty()) throw std::runtime_error(std::string(problem.utf8_str()));
    std::cout << BlockMap::DigestOf(map) << "  " << file << "\n";
}

int Blocks(int argc, char* argv[]) {
    uint64_t blockSize = BlockMap::kDefaultBlockSize;
    int first = 2;
    if (first < argc && std::string(argv[first]) == "--block-size") {
        if (first + 1 >= argc || !(blockSize = ParseBlockSize(argv[first + 1]))) {
            std::cerr << "brambleton-sign: --block-size must be from " << BlockMap::kMinBlockSize << " (64K) to "
                      << BlockMap::kMaxBlockSize << " (64M) bytes\n";
            return 2;
        }
        first += 2;
    }
    if (first >= argc) return Usage();
    for (int i = first; i < argc; ++i) WriteBlockMap(argv[i], blockSize);
    return 0;
}
}  // namespace

int main(int argc, char* argv[]) {
    const std::string command = argc > 1 ? argv[1] : "";
    try {
        if (command == "keygen" && argc <= 3) {
            const std::string keyFile = argc == 3 ? argv[2] : kDefaultKeyFile;
            const std::string publicKey = DocumentSigner::GenerateKey(keyFile);
            std::cerr << "Private key written to " << keyFile << "; keep it off the servers.\n"
                      << "Build with -DBRAMBLETON_CONFIG_SIGNING_KEY=" << publicKey << "\n";
            std::cout << publicKey << "\n";
            return 0;
        }
        if (command == "pubkey" && argc == 3) {
            std::cout << DocumentSigner(argv[2]).PublicKey() << "\n";
            return 0;
        }
        if (command == "blocks") return Blocks(argc, argv);
        if (command == "sign") {
            std::string release, expires;
            int next = 2;
            for (; next + 1 < argc; next += 2) {
                const std::string option = argv[next];
                if (option == "--release")
                    release = argv[next + 1];
                else if (option == "--expires")
                    expires = argv[next + 1];
                else
                    break;
            }
            if (release.empty() || expires.empty() || argc - next < 2) {
                std::cerr << "brambleton-sign: sign needs --release and --expires, a key file and the documents\n";
                return Usage();
            }
            long long day = 0;
            if (release.size() > SignatureFile::kMaxReleaseDigits ||
                release.find_first_not_of("0123456789") != std::string::npos)
                throw std::runtime_error("The release \"" + release + "\" is not a number");
            if (!SignatureFile::DayNumber(expires, day))
                throw std::runtime_error("The expiry \"" + expires + "\" is not a date YYYY-MM-DD");
            const DocumentSigner signer(argv[next]);
            for (int i = next + 1; i < argc; ++i) SignDocument(signer, argv[i], std::stoull(release), expires);
            return 0;
        }
    } catch (const std::exception& error) {
        std::cerr << "brambleton-sign: " << error.what() << "\n";
        return 1;
    }
    return Usage();
}
