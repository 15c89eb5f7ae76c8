#pragma once

#include "config/control_description.h"

#include <wx/colour.h>
#include <wx/font.h>
#include <wx/string.h>

#include <vector>

// The download window's description: its controls, title, font and colour.
struct Window {
    std::vector<ControlDescription> controls;
    wxString id;
    wxString title;
    wxFont font;  // invalid means: the default GUI font
    wxColour colour = wxColour(0, 0, 0);
};
