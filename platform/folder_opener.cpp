#include "platform/folder_opener.h"

#include <wx/utils.h>

bool FolderOpener::Open(const wxString& folder) {
    // On GTK this runs "xdg-open" from PATH.
    return wxLaunchDefaultApplication(folder);
}
