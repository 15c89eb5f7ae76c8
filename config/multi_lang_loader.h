#pragma once

#include "config/multi_lang.h"

#include <wx/string.h>

class SignatureVerifier;
struct SignedRelease;

// Fills the language texts from the language document: picks the language
// from the system's, takes the document's default font and colour and the
// texts of that language. Raises std::runtime_error on failure.
class MultiLangLoader {
public:
    MultiLangLoader(const wxString& url, MultiLang* target);
    // With a verifier (it must outlive the loader), Load takes only a
    // document that carries the publisher's valid signature.
    void SetSignatureVerifier(const SignatureVerifier* verifier);
    // Where Load puts what the verified signature file says (with a verifier).
    void SetSignedRelease(SignedRelease* release);
    void Load();
    // Load as if the system language were systemCode (a two-letter code).
    void LoadWithCode(const wxString& systemCode);

    // Index of a language code in the known table; unknown codes give 8
    // (and the document code "ko").
    static int LanguageIndex(const wxString& code, wxString* documentCode);

private:
    wxString url;
    MultiLang* multiLang;
    const SignatureVerifier* verifier = nullptr;
    SignedRelease* release = nullptr;
};
