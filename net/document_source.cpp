#include "net/document_source.h"

#include "core/signature_file.h"
#include "core/signature_verifier.h"
#include "core/signed_release.h"
#include "net/curler.h"
#include "net/fetch_error.h"

#include <openssl/evp.h>
#include <wx/ffile.h>
#include <wx/filename.h>

#include <memory>
#include <stdexcept>
#include <string>

namespace {
constexpr int kAttempts = 3;

[[noreturn]] void TooLarge(const wxString& url, size_t maxBytes) {
    throw CURLer::TooLargeError("Answer larger than " + std::to_string(maxBytes) + " bytes : " +
                                    std::string(url.utf8_str()),
                                "the answer was too large");
}

std::vector<char> ReadLocalFile(const wxString& path, size_t maxBytes) {
    std::vector<char> bytes;
    wxFFile file(path, "rb");
    if (!file.IsOpened()) return bytes;
    wxFileOffset length = file.Length();
    if (length <= 0) return bytes;
    if (static_cast<unsigned long long>(length) > maxBytes) TooLarge(path, maxBytes);
    bytes.resize(static_cast<size_t>(length));
    bytes.resize(file.Read(bytes.data(), bytes.size()));
    return bytes;
}

// The bytes as read, and whether they carry the zero byte that Fetch
// appends (a local file is taken as it is).
std::vector<char> ReadBytes(const wxString& url, bool allowLocal, DocumentSource::LastFailure lastFailure,
                            size_t maxBytes, bool& fetched) {
    fetched = false;
    if (allowLocal && wxFileName::FileExists(url)) return ReadLocalFile(url, maxBytes);

    fetched = true;
    std::vector<char> bytes;
    auto curler = std::make_shared<CURLer>();
    for (int attempt = 1; attempt <= kAttempts; ++attempt) {
        try {
            curler->Fetch(url, bytes, nullptr, maxBytes);
            return bytes;
        } catch (const CURLer::TooLargeError&) {
            // Asking again would bring as much; and a cut document is no
            // document, so the caller hears of it whatever it asked for.
            TooLarge(url, maxBytes);
        } catch (const CURLer::TimeLimitError&) {
            // A server that held the fetch for its whole limit is not asked again.
            bytes.clear();
            if (lastFailure == DocumentSource::LastFailure::Rethrow) throw;
            return bytes;
        } catch (const std::runtime_error&) {
            if (attempt == kAttempts) {
                bytes.clear();
                if (lastFailure == DocumentSource::LastFailure::Rethrow) throw;
            }
        }
    }
    return bytes;
}

[[noreturn]] void NotVerified(const wxString& url, const std::string& why) {
    throw FetchError("Signature did not verify : " + std::string(url.utf8_str()) + " (" + why + ")",
                     "the signature did not verify");
}

std::string Sha256Hex(const std::string& bytes) {
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    if (EVP_Digest(bytes.data(), bytes.size(), digest, &length, EVP_sha256(), nullptr) != 1)
        throw std::runtime_error("Cannot compute a SHA-256 digest");
    static const char kHex[] = "0123456789abcdef";
    std::string hex;
    for (unsigned int i = 0; i < length; ++i) {
        hex += kHex[digest[i] >> 4];
        hex += kHex[digest[i] & 15];
    }
    return hex;
}

void CheckSignature(const wxString& url, bool allowLocal, const std::vector<char>& bytes, bool fetched,
                    const SignatureVerifier& verifier, SignedRelease* release) {
    const wxString signatureUrl = url + ".sig";
    std::vector<char> signature;
    bool signatureFetched = false;
    try {
        signature = ReadBytes(signatureUrl, allowLocal, DocumentSource::LastFailure::Rethrow, CURLer::kSignatureCap,
                              signatureFetched);
    } catch (const std::runtime_error& error) {
        NotVerified(url, std::string("no signature: ") + error.what());
    }
    if (signatureFetched && !signature.empty()) signature.pop_back();
    if (signature.empty()) NotVerified(url, "empty signature");

    SignatureFile file;
    const std::string malformed = SignatureFile::Parse(std::string(signature.data(), signature.size()), file);
    if (!malformed.empty()) NotVerified(url, malformed);

    // The signature covers the document exactly as published, so the zero
    // byte that Fetch added is not part of it.
    const size_t size = fetched && !bytes.empty() ? bytes.size() - 1 : bytes.size();
    const std::string signedBytes = file.SignedBytes(bytes.data(), size);
    const std::string why = verifier.Verify(signedBytes.data(), signedBytes.size(), file.signature);
    if (!why.empty()) NotVerified(url, why);
    if (release) {
        release->release = file.release;
        release->expires = file.expires;
        SignatureFile::DayNumber(file.expires, release->expiresDay);
        release->digest = Sha256Hex(signedBytes);
    }
}
}  // namespace

std::vector<char> DocumentSource::Read(const wxString& url, bool allowLocal, LastFailure lastFailure,
                                       const SignatureVerifier* verifier, SignedRelease* release, size_t maxBytes) {
    bool fetched = false;
    std::vector<char> bytes = ReadBytes(url, allowLocal, lastFailure, maxBytes, fetched);
    // No bytes is the caller's failure to report; the signature is asked
    // for only when there is a document to check.
    if (verifier && !bytes.empty()) CheckSignature(url, allowLocal, bytes, fetched, *verifier, release);
    return bytes;
}
