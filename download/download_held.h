#pragma once

#include "download/transfer_figures.h"

// The download waits for the extraction beside it to free a volume: the
// disk keeps only a few volumes beside what is extracted. It goes on with
// the next file's FileStarted or FileContinued.
struct DownloadHeld {
    TransferFigures figures;
};
