#pragma once

#include <wx/colour.h>
#include <wx/font.h>
#include <wx/string.h>

#include <unordered_map>

// The user-facing texts of the chosen language, loaded once at start-up and
// read-only afterwards (worker threads read it without locks).
class MultiLang {
public:
    MultiLang();

    // The text for the trimmed key, or "${" key "}" (key as given) when absent.
    wxString GetText(const wxString& key) const;
    // The text for the key, or fallback when the document lacks it (a
    // document from before a newer key says what the program knows).
    wxString GetTextOr(const wxString& key, const wxString& fallback) const;
    // Whether the document has a text for the trimmed key.
    bool HasText(const wxString& key) const;
    // Replaces every "${key}" by GetText(key), left to right, no rescans.
    wxString ExpandText(const wxString& text) const;

    int GetLanguageIndex() const { return languageIndex; }
    // The document's default font, or the normal GUI font when it named none.
    wxFont GetDefaultFont() const;
    const wxColour& GetDefaultColour() const { return defaultColour; }

    void SetLanguageIndex(int index) { languageIndex = index; }
    void SetDefaultFont(const wxFont& font) { defaultFont = font; }
    void SetDefaultColour(const wxColour& colour) { defaultColour = colour; }
    // First entry for a key wins.
    void AddText(const wxString& key, const wxString& text);
    void Clear() { texts.clear(); }

private:
    struct Hash {
        size_t operator()(const wxString& s) const { return std::hash<std::wstring>()(s.ToStdWstring()); }
    };
    int languageIndex = 0;
    wxFont defaultFont;
    wxColour defaultColour;
    std::unordered_map<wxString, wxString, Hash> texts;
};
