#pragma once

#include <wx/string.h>

#include <cstdint>

// One package file in the resume record. localPath is computed from the
// download folder and the url's last component, sha256 comes from the
// configuration; neither is stored.
struct ResumeEntry {
    wxString group;
    wxString id;
    wxString url;
    wxString hash;
    int64_t fileSize = 0;
    int64_t downloadedSize = 0;
    wxString localPath;
    wxString sha256 = wxString();
};
