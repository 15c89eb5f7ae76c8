#pragma once

#include "download/transfer_figures.h"

// Every file is on disk and checked: the download worker's last notification.
struct DownloadDone {
    TransferFigures figures;
};
