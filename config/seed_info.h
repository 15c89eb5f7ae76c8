#pragma once

#include <wx/string.h>

// One collector address: "getthrowinterval", "getseedkey", "poststart",
// "postseed", "postend".
struct SeedInfo {
    wxString type;
    wxString url;
};
