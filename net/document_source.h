#pragma once

#include "net/curler.h"

#include <wx/string.h>

#include <vector>

class SignatureVerifier;
struct SignedRelease;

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
    // signature file (SignatureFile), the same address plus ".sig" (read the
    // same way, at most CURLer::kSignatureCap bytes): when that is missing,
    // malformed or does not verify the document's bytes with its release and
    // expiry, a std::runtime_error "Signature did not verify : <url> (<why>)"
    // is raised whatever lastFailure says, so the caller never sees bytes
    // that the publisher did not sign. release, when given, receives what
    // the verified signature file says.
    //
    // An answer (or local file) of more than maxBytes is refused at once,
    // never retried and never cut: CURLer::TooLargeError, whatever
    // lastFailure says.
    static std::vector<char> Read(const wxString& url, bool allowLocal, LastFailure lastFailure,
                                  const SignatureVerifier* verifier = nullptr, SignedRelease* release = nullptr,
                                  size_t maxBytes = CURLer::kDocumentCap);
};
