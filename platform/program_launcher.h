#pragma once

#include <wx/string.h>

// Starts a file the way the desktop's default action would, without waiting
// and without a shell ever parsing the path. A program (an ELF binary or a
// script starting with "#!") gets its owner's execute bit when it lacks it
// and is started directly, detached, in the given working folder. Any other
// file is handed to the desktop's opener, "xdg-open", looked up in PATH (so
// tests can put their own opener first).
class ProgramLauncher {
public:
    // Answers true when the program (or the opener) was started.
    static bool Start(const wxString& path, const wxString& workingFolder);

    // True for an ELF binary or a "#!" script.
    static bool IsProgram(const wxString& path);
};
