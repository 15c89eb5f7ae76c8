#pragma once

#include <wx/colour.h>
#include <wx/font.h>
#include <wx/image.h>
#include <wx/string.h>

// One "ctrl" of the window description. id is trimmed; font, colour and href
// are already expanded; text is the raw element content (expanded by its user).
struct ControlDescription {
    wxString id;
    wxFont font;  // invalid means: the default GUI font
    wxColour colour = wxColour(0, 0, 0);
    wxImage picture;
    wxString href;
    wxString text;
};
