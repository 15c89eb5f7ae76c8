#pragma once

#include <wx/string.h>

// Full path of the running executable.
class ExecutablePath {
public:
    static wxString Get();
};
