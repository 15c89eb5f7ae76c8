#pragma once

#include "download/transfer_figures.h"

#include <wx/string.h>

// Extraction starts; label: what the file label shows while it runs.
struct ExtractionStarted {
    TransferFigures figures;
    wxString label;
};
