#pragma once

#include "download/transfer_figures.h"

// The download moved on; at most one every 200 ms.
struct DownloadProgress {
    TransferFigures figures;
};
