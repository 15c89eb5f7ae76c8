#pragma once

#include <wx/string.h>

#include <vector>

class SignatureVerifier;

// Obtains a document's bytes: a local file when the address names one
// (allowLocal), otherwise up to three GET attempts one right after the other.
// An attempt that ran into a time limit of the fetch is the last one.
class DocumentSource {
public:
    enum class LastFailure {
        Clear,    // after the third failure the bytes are empty
        Rethrow,  // the third failure's runtime error reaches the caller
    };

    // With a verifier, a document that was obtained must also come with its
    // detached signature, the same address plus ".sig" (read the same way):
    // when that is missing, malformed or does not verify the document's
    // bytes, a std::runtime_error "Signature did not verify : <url> (<why>)"
    // is raised whatever lastFailure says, so the caller never sees bytes
    // that the publisher did not sign.
    static std::vector<char> Read(const wxString& url, bool allowLocal, LastFailure lastFailure,
                                  const SignatureVerifier* verifier = nullptr);
};
