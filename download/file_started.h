#pragma once

#include "download/transfer_figures.h"

// A file's transfer starts from its first byte.
struct FileStarted {
    TransferFigures figures;
};
