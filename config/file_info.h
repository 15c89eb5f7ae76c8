#pragma once

#include <wx/string.h>

#include <vector>

// One package file. The hash attribute carries the file's size in bytes as
// decimal text; sha256, when the document gives one, the SHA-256 digest the
// downloaded file must have (64 lower-case hexadecimal digits). blocks,
// when given, the SHA-256 of the file's block map (fetched from url +
// ".blocks"); mirrors, the file's other http(s) sources (see MirrorList).
struct FileInfo {
    wxString group;
    wxString url;
    wxString hash;
    wxString id;
    wxString sha256 = wxString();
    wxString blocks = wxString();
    std::vector<wxString> mirrors = {};
};
