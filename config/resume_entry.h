#pragma once

#include <wx/string.h>

#include <cstdint>

// One package file in the resume record. localPath is computed from the
// download folder and the url's last component; it is never stored.
struct ResumeEntry {
    wxString group;
    wxString id;
    wxString url;
    wxString hash;
    int64_t fileSize = 0;
    int64_t downloadedSize = 0;
    wxString localPath;
};
