#pragma once

#include <wx/string.h>

// One post-download action: type "uncompress" or "execute", target a file name.
struct ActionInfo {
    wxString type;
    wxString target;
};
