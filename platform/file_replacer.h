#pragma once

#include <wx/string.h>

#include <cstddef>

// Replaces a file whole or not at all: the bytes are written beside it,
// synced and renamed over it (GLib's consistent file replacement), so a
// crash or a full disk never leaves a truncated file in place of a good one.
class FileReplacer {
public:
    // Answers an empty text on success, else why it failed. mode is the new
    // file's permission bits, less the umask.
    static wxString Replace(const wxString& path, const char* bytes, size_t length, int mode);
    // Deletes what replacements of path cut short by a kill left beside it
    // (path + "." + six letters or digits); answers how many.
    static int RemoveLeftovers(const wxString& path);
};
