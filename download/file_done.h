#pragma once

#include "download/transfer_figures.h"

// One file is on disk and checked; figures.fileUrl names it.
struct FileDone {
    TransferFigures figures;
};
