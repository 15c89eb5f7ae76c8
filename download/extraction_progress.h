#pragma once

#include "download/transfer_figures.h"

#include <wx/string.h>

// Extraction wrote more; at most one every 200 ms.
struct ExtractionProgress {
    TransferFigures figures;
    wxString label;
};
