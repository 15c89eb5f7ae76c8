/*
 * Keeps the texts in a hash map and answers lookups after trimming the asked key, so blanks around
 * a key in a caller's text do no harm. ExpandText sends each placeholder through GetText, which
 * hands an unknown key back in its "${...}" form, so a missing text stays visible in the output
 * instead of vanishing.
 */
#include "config/multi_lang.h"

#include <wx/regex.h>

// The stock GUI font needs a running toolkit, so the default font is taken
// lazily (see GetDefaultFont callers) and starts invalid here.
MultiLang::MultiLang() : defaultColour(*wxBLACK) { texts.reserve(100); }

wxString MultiLang::GetText(const wxString& key) const {
    wxString trimmed = key;
    trimmed.Trim(true).Trim(false);
    auto it = texts.find(trimmed);
    if (it != texts.end()) return it->second;
    return "${" + key + "}";
}

wxString MultiLang::GetTextOr(const wxString& key, const wxString& fallback) const {
    wxString trimmed = key;
    trimmed.Trim(true).Trim(false);
    auto it = texts.find(trimmed);
    return it != texts.end() ? it->second : fallback;
}

bool MultiLang::HasText(const wxString& key) const {
    wxString trimmed = key;
    trimmed.Trim(true).Trim(false);
    return texts.find(trimmed) != texts.end();
}

void MultiLang::AddText(const wxString& key, const wxString& text) { texts.emplace(key, text); }

wxString MultiLang::ExpandText(const wxString& text) const {
    if (text.empty()) return wxString();
    wxRegEx placeholder("\\$\\{[^\\}]*\\}", wxRE_ADVANCED | wxRE_ICASE);
    if (!placeholder.IsValid()) return wxString();

    wxString rest = text;
    wxString result;
    size_t start = 0;
    size_t length = 0;
    while (placeholder.Matches(rest) && placeholder.GetMatch(&start, &length, 0)) {
        // In "a${id}b" the match starts at 1 with length 5, so Mid(3, 2) gives "id": the 3 taken
        // off the length are "${" and "}".
        wxString key = rest.Mid(start + 2, length - 3);
        result += rest.Left(start);
        result += GetText(key);
        // The search goes on behind the placeholder and never sees the inserted text, so a text
        // that contains its own placeholder cannot loop.
        rest.Remove(0, start + length);
    }
    result += rest;
    return result;
}

wxFont MultiLang::GetDefaultFont() const { return defaultFont.IsOk() ? defaultFont : *wxNORMAL_FONT; }
