#pragma once

#include "download/transfer_figures.h"

// The download holds still on the person's pause.
struct DownloadPaused {
    TransferFigures figures;
};
