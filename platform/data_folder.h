#pragma once

#include <wx/string.h>

// The user's data folder ($XDG_DATA_HOME when it is an absolute path,
// default ~/.local/share), without any vendor or application name
// appended; no trailing separator. Read once per process.
class DataFolder {
public:
    static wxString Get();
};
