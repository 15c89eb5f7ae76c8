#pragma once

#include <wx/string.h>

// The seed throw-interval answer. interval is taken as seconds by its users.
struct ThrowInterval {
    bool result = true;
    int resultCode = 1;
    int interval = 20;
    wxString description;
};
