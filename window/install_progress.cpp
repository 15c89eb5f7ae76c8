/*
 * Holds the latest figures of the two parts and adds them up when asked; a new pair replaces the
 * old one, so updates may come in either order once Start has cleared the last run.
 */
#include "window/install_progress.h"

#include <algorithm>

void InstallProgress::Start(uint64_t extractionExpected) {
    *this = InstallProgress();
    expected = extractionExpected;
}

void InstallProgress::Download(uint64_t done, uint64_t total) { download = Figures{done, total}; }

void InstallProgress::Extraction(uint64_t done, uint64_t total) { extraction = Figures{done, total}; }

InstallProgress::Figures InstallProgress::Whole() const {
    // A file that grew on the server can push done past its total.
    const uint64_t extractionTotal = std::max(expected, extraction.total);
    Figures whole{std::min(download.done, download.total) + std::min(extraction.done, extractionTotal),
                  download.total + extractionTotal};
    if (finished) whole.done = whole.total;
    else if (whole.total != 0 && whole.done >= whole.total) whole.done = whole.total - 1;
    return whole;
}
