#pragma once

#include <wx/string.h>

// Shows a folder in the desktop's file manager (the default application for
// folders). Does not wait for it.
class FolderOpener {
public:
    static bool Open(const wxString& folder);
};
