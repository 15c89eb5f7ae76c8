#pragma once

#include "download/transfer_figures.h"

#include <wx/string.h>

// An entry, an archive or the free space failed: the extraction worker's
// last notification. key: the language key ("E_UNCOMPRESS",
// "E_NO_ROOM_EXTRACT"); detail: what its text names (for no room: the bytes
// needed, the bytes free and the folder).
struct ExtractionFailed {
    TransferFigures figures;
    wxString key;
    wxString detail;
};
