#pragma once

#include <wx/string.h>

// The user's data folder ($XDG_DATA_HOME, default ~/.local/share), without
// any vendor or application name appended; no trailing separator.
class DataFolder {
public:
    static wxString Get();
};
