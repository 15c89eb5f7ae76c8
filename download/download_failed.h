#pragma once

#include "download/transfer_figures.h"

#include <wx/string.h>

// The download cannot go on. key: the language key of what happened
// ("E_DISK_FULL"...); detail: what its text names (the folder, the server, the
// HTTP status, the file). DownloadStopped follows.
struct DownloadFailed {
    TransferFigures figures;
    wxString key;
    wxString detail;
};
