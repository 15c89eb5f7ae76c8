#include "net/document_source.h"

#include "core/signature_verifier.h"
#include "net/curler.h"
#include "net/fetch_error.h"

#include <wx/ffile.h>
#include <wx/filename.h>

#include <memory>
#include <stdexcept>
#include <string>

namespace {
constexpr int kAttempts = 3;

std::vector<char> ReadLocalFile(const wxString& path) {
    std::vector<char> bytes;
    wxFFile file(path, "rb");
    if (!file.IsOpened()) return bytes;
    wxFileOffset length = file.Length();
    if (length <= 0) return bytes;
    bytes.resize(static_cast<size_t>(length));
    bytes.resize(file.Read(bytes.data(), bytes.size()));
    return bytes;
}

// The bytes as read, and whether they carry the zero byte that Fetch
// appends (a local file is taken as it is).
std::vector<char> ReadBytes(const wxString& url, bool allowLocal, DocumentSource::LastFailure lastFailure,
                            bool& fetched) {
    fetched = false;
    if (allowLocal && wxFileName::FileExists(url)) return ReadLocalFile(url);

    fetched = true;
    std::vector<char> bytes;
    auto curler = std::make_shared<CURLer>();
    for (int attempt = 1; attempt <= kAttempts; ++attempt) {
        try {
            curler->Fetch(url, bytes);
            return bytes;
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

void CheckSignature(const wxString& url, bool allowLocal, const std::vector<char>& bytes, bool fetched,
                    const SignatureVerifier& verifier) {
    const wxString signatureUrl = url + ".sig";
    std::vector<char> signature;
    bool signatureFetched = false;
    try {
        signature = ReadBytes(signatureUrl, allowLocal, DocumentSource::LastFailure::Rethrow, signatureFetched);
    } catch (const std::runtime_error& error) {
        NotVerified(url, std::string("no signature: ") + error.what());
    }
    if (signatureFetched && !signature.empty()) signature.pop_back();
    if (signature.empty()) NotVerified(url, "empty signature");

    // The signature covers the document exactly as published, so the zero
    // byte that Fetch added is not part of it.
    const size_t size = fetched && !bytes.empty() ? bytes.size() - 1 : bytes.size();
    const std::string why =
        verifier.Verify(bytes.data(), size, std::string(signature.data(), signature.size()));
    if (!why.empty()) NotVerified(url, why);
}
}  // namespace

std::vector<char> DocumentSource::Read(const wxString& url, bool allowLocal, LastFailure lastFailure,
                                       const SignatureVerifier* verifier) {
    bool fetched = false;
    std::vector<char> bytes = ReadBytes(url, allowLocal, lastFailure, fetched);
    // No bytes is the caller's failure to report; the signature is asked
    // for only when there is a document to check.
    if (verifier && !bytes.empty()) CheckSignature(url, allowLocal, bytes, fetched, *verifier);
    return bytes;
}
