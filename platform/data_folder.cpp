#include "platform/data_folder.h"

#include <wx/filename.h>
#include <wx/utils.h>

wxString DataFolder::Get() {
    wxString xdg;
    // Per the XDG rules only an absolute path counts.
    if (wxGetEnv("XDG_DATA_HOME", &xdg) && wxIsAbsolutePath(xdg)) {
        while (xdg.length() > 1 && xdg.EndsWith("/")) xdg.RemoveLast();
        return xdg;
    }
    wxString home = wxGetHomeDir();
    return home + "/.local/share";
}
