#include "config/multi_lang_loader.h"

#include "net/document_source.h"
#include "config/font_text.h"
#include "config/text_utils.h"
#include "config/xml_names.h"

#include <wx/colour.h>
#include <wx/font.h>
#include <wx/sstream.h>
#include <wx/xml/xml.h>

#include <stdexcept>

namespace {
// The position is the language index, from "en" at 0 to "ko" at 8, the fallback. LanguageIndex
// repeats the count 9 in its loop and the 8 in its return, so a change here must be made there
// too.
const char* const kCodes[] = {"en", "pt", "es", "pl", "fr", "de", "tr", "it", "ko"};
}

MultiLangLoader::MultiLangLoader(const wxString& url_, MultiLang* target) : url(url_), multiLang(target) {}

int MultiLangLoader::LanguageIndex(const wxString& code, wxString* documentCode) {
    for (int i = 0; i < 9; ++i) {
        if (code.CmpNoCase(kCodes[i]) == 0) {
            if (documentCode) *documentCode = code;
            return i;
        }
    }
    if (documentCode) *documentCode = "ko";
    return 8;
}

void MultiLangLoader::SetSignatureVerifier(const SignatureVerifier* verifier_) { verifier = verifier_; }

void MultiLangLoader::SetSignedRelease(SignedRelease* release_) { release = release_; }

void MultiLangLoader::Load() { LoadWithCode(SystemLanguageCode()); }

void MultiLangLoader::LoadWithCode(const wxString& systemCode) {
    wxString code;
    multiLang->SetLanguageIndex(LanguageIndex(systemCode, &code));

    std::vector<char> bytes = DocumentSource::Read(url, true, DocumentSource::LastFailure::Rethrow, verifier, release);
    if (bytes.empty()) throw std::runtime_error("Fail to get user interface information");

    // Fetched documents carry a terminating zero byte for C readers; the XML
    // parser wants the text without it.
    if (bytes.back() == '\0') bytes.pop_back();
    wxString text = FromUtf8(bytes);
    wxXmlDocument document;
    wxStringInputStream stream(text);
    if (text.empty() || !document.Load(stream, "UTF-8") || !document.GetRoot())
        throw std::runtime_error("Fail to load user interface information");

    const wxXmlNode* root = document.GetRoot();
    wxFont font;
    wxString fontText = XmlNames::Attribute(root, "font");
    if (FontText::Parse(fontText, &font))
        multiLang->SetDefaultFont(font);
    else
        multiLang->SetDefaultFont(wxFont());  // the normal GUI font
    wxColour colour(XmlNames::Attribute(root, "color"));
    multiLang->SetDefaultColour(colour.IsOk() ? colour : *wxBLACK);

    for (const wxXmlNode* lang = root->GetChildren(); lang; lang = lang->GetNext()) {
        if (!XmlNames::Is(lang, "lang") || XmlNames::Attribute(lang, "code").CmpNoCase(code) != 0) continue;
        for (const wxXmlNode* msg = lang->GetChildren(); msg; msg = msg->GetNext()) {
            if (XmlNames::Is(msg, "msg")) multiLang->AddText(XmlNames::Attribute(msg, "id"), XmlNames::Text(msg));
        }
        break;
    }
}
