#pragma once

#include <wx/string.h>

// One package file. The hash attribute carries the file's size in bytes as
// decimal text; sha256, when the document gives one, the SHA-256 digest the
// downloaded file must have (64 lower-case hexadecimal digits).
struct FileInfo {
    wxString group;
    wxString url;
    wxString hash;
    wxString id;
    wxString sha256 = wxString();
};
