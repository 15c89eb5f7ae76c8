#pragma once

#include <wx/font.h>
#include <wx/string.h>

// Reads a font written in the user form: words such as "bold", "light",
// "italic", "underlined", "strikethrough", a family word ("decorative",
// "roman", "script", "swiss", "modern", "teletype"), a point size and a face
// name, in any order ("bold 14 DejaVu Sans").
class FontText {
public:
    // False (font untouched) when the text is empty or names a face that
    // this system does not have.
    static bool Parse(const wxString& text, wxFont* font);
};
