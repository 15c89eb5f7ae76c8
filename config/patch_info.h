#pragma once

#include <wx/string.h>

// The downloader version that the package expects.
struct PatchInfo {
    wxString version;
    wxString url;
    wxString hash;
};
