#pragma once

#include "download/transfer_figures.h"

#include <wx/string.h>

// The extraction worker ended on a stop: its last notification.
struct ExtractionStopped {
    TransferFigures figures;
    wxString label;
};
