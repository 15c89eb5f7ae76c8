#pragma once

#include <wx/string.h>

// One package file. The hash attribute carries the file's size in bytes as
// decimal text.
struct FileInfo {
    wxString group;
    wxString url;
    wxString hash;
    wxString id;
};
