#pragma once

#include "download/transfer_figures.h"

// A file's transfer starts from the bytes already on disk, or the download
// goes on after a pause.
struct FileContinued {
    TransferFigures figures;
};
