/*
 * Converts between wide and narrow text and reduces the system language to its code. A failed
 * conversion comes back as empty text, not as an error, so a caller that must tell it from empty
 * input has to look at the input.
 */
#include "config/text_utils.h"

#include <wx/intl.h>
#include <wx/strconv.h>

wxString FromUtf8(const char* bytes, size_t length) {
    if (!bytes || length == 0) return wxString();
    wxMBConvUTF8 utf8;
    wxString text(bytes, utf8, length);
    return text;
}

wxString FromUtf8(const std::vector<char>& bytes) { return FromUtf8(bytes.data(), bytes.size()); }

wxString FromAnsi(const std::string& text) { return wxString(text.c_str(), wxConvLibc, text.size()); }

wxString FromAnsi(const char* text) { return text ? wxString(text, wxConvLibc) : wxString(); }

std::string ToAnsi(const wxString& text) {
    if (text.empty()) return std::string();
    wxCharBuffer narrow = text.mb_str(wxConvLibc);
    // The input was not empty, so a length of 0 means the conversion failed.
    if (narrow.length() == 0) return std::string();
    return std::string(narrow.data(), narrow.length());
}

wxString SystemLanguageCode() {
    const wxLanguageInfo* info = wxLocale::GetLanguageInfo(wxLocale::GetSystemLanguage());
    if (!info) return "en";
    wxString name = info->CanonicalName;
    // "pt_BR" has its underscore at 2, which leaves "pt". A name without one is returned as it is.
    int underscore = name.Find('_');
    if (underscore == wxNOT_FOUND) return name;
    return name.Left(underscore).Lower();
}

wxString Trimmed(const wxString& text) {
    wxString copy = text;
    copy.Trim(true).Trim(false);
    return copy;
}
