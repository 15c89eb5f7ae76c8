#pragma once

#include <wx/string.h>

#include <cstdint>
#include <vector>

// One package file in the resume record. localPath is computed from the
// download folder and the url's last component; sha256, blocks and mirrors
// come from the configuration. None of them is stored.
struct ResumeEntry {
    wxString group;
    wxString id;
    wxString url;
    wxString hash;
    int64_t fileSize = 0;
    int64_t downloadedSize = 0;
    wxString localPath;
    wxString sha256 = wxString();
    wxString blocks = wxString();
    std::vector<wxString> mirrors = {};
};
