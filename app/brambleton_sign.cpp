// brambleton-sign: the publisher's tool for the signed configuration
// documents.
//
//   brambleton-sign keygen [KEYFILE]        new key pair: writes the private key
//                                           (PEM, mode 0600, never over an
//                                           existing file) and prints the public
//                                           key for BRAMBLETON_CONFIG_SIGNING_KEY
//   brambleton-sign pubkey KEYFILE          prints the public key again
//   brambleton-sign sign KEYFILE DOCUMENT...
//                                           writes DOCUMENT.sig beside each
//                                           document: the Base64 signature of
//                                           its exact bytes and a line feed

#include "core/document_signer.h"
#include "platform/file_replacer.h"

#include <fstream>
#include <iostream>
#include <iterator>
#include <stdexcept>
#include <string>

namespace {
const char kDefaultKeyFile[] = "brambleton-signing.pem";

int Usage() {
    std::cerr << "usage: brambleton-sign keygen [KEYFILE]\n"
                 "       brambleton-sign pubkey KEYFILE\n"
                 "       brambleton-sign sign KEYFILE DOCUMENT...\n";
    return 2;
}

std::string ReadWhole(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) throw std::runtime_error("Cannot read " + path);
    std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    if (in.bad()) throw std::runtime_error("Cannot read " + path);
    return bytes;
}

void SignDocument(const DocumentSigner& signer, const std::string& document) {
    const std::string bytes = ReadWhole(document);
    const std::string signature = signer.Sign(bytes.data(), bytes.size()) + "\n";
    const wxString problem = FileReplacer::Replace(wxString::FromUTF8(document + ".sig"), signature.data(),
                                                   signature.size(), 0644);
    if (!problem.empty()) throw std::runtime_error(std::string(problem.utf8_str()));
    std::cout << document << ".sig\n";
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
        if (command == "sign" && argc >= 4) {
            const DocumentSigner signer(argv[2]);
            for (int i = 3; i < argc; ++i) SignDocument(signer, argv[i]);
            return 0;
        }
    } catch (const std::exception& error) {
        std::cerr << "brambleton-sign: " << error.what() << "\n";
        return 1;
    }
    return Usage();
}
