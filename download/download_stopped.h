#pragma once

#include "download/transfer_figures.h"

// The download worker ended without finishing (a stop, or after
// DownloadFailed): its last notification.
struct DownloadStopped {
    TransferFigures figures;
};
