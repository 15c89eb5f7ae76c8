/*
 * Turns a written font description into a wxFont in one pass over its lower-cased words. Style and
 * family words go straight into the font info, a positive number becomes the size, and the
 * remaining words are joined into a face name that must be installed. The caller's font is
 * assigned only after the last check.
 */
#include "config/font_text.h"

#include <wx/fontenum.h>
#include <wx/settings.h>
#include <wx/tokenzr.h>

bool FontText::Parse(const wxString& text, wxFont* font) {
    wxFontInfo info(wxSystemSettings::GetFont(wxSYS_DEFAULT_GUI_FONT).GetPointSize());
    bool any = false;
    wxString face;
    double size = 0;
    wxStringTokenizer words(text, " \t,;");
    while (words.HasMoreTokens()) {
        const wxString word = words.GetNextToken().Lower();
        // With a comma among the separators the tokenizer also returns empty tokens, as between
        // the comma and space of "bold, 14". Skipping them before any is set keeps a text of
        // separators alone a failure.
        if (word.empty()) continue;
        any = true;
        if (word == "bold") {
            info.Bold();
        } else if (word == "light") {
            info.Light();
        } else if (word == "normal") {
        } else if (word == "italic") {
            info.Italic();
        } else if (word == "underlined") {
            info.Underlined();
        } else if (word == "strikethrough") {
            info.Strikethrough();
        } else if (word == "decorative") {
            info.Family(wxFONTFAMILY_DECORATIVE);
        } else if (word == "roman") {
            info.Family(wxFONTFAMILY_ROMAN);
        } else if (word == "script") {
            info.Family(wxFONTFAMILY_SCRIPT);
        } else if (word == "swiss") {
            info.Family(wxFONTFAMILY_SWISS);
        } else if (word == "modern") {
            info.Family(wxFONTFAMILY_MODERN);
        } else if (word == "teletype") {
            info.Family(wxFONTFAMILY_TELETYPE);
        } else if (word.ToCDouble(&size) && size > 0) {
            // a point size
        } else {
            // Face words need not be adjacent: "dejavu bold 14 sans" still gives "dejavu sans".
            if (!face.empty()) face += ' ';
            face += word;
        }
    }
    if (!any) return false;
    if (!face.empty()) {
        if (!wxFontEnumerator::IsValidFacename(face)) return false;
        info.FaceName(face);
    }
    wxFont parsed(info);
    // Set afterwards because the info starts from the default font's whole point size; this way
    // "10.5" keeps its half point.
    if (size > 0) parsed.SetFractionalPointSize(size);
    if (!parsed.IsOk()) return false;
    *font = parsed;
    return true;
}
