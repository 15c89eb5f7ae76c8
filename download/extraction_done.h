#pragma once

#include "download/transfer_figures.h"

#include <wx/string.h>

// Every entry is written and checked: the extraction worker's last
// notification.
struct ExtractionDone {
    TransferFigures figures;
    wxString label;
};
