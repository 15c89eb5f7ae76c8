#include "download/transfer_figures.h"

int TransferFigures::Percent() const {
    if (totalSize == 0) return 0;
    double ratio = static_cast<double>(totalDone) / static_cast<double>(totalSize);
    return static_cast<int>(ratio * 100.0);
}

uint64_t TransferFigures::RemainingMillis() const {
    // A file that grew on the server can push done past the total; the
    // unsigned difference would wrap into centuries.
    if (totalSize == 0 || speed == 0 || totalDone > totalSize) return 0;
    return (totalSize - totalDone) * 1000 / speed;
}
