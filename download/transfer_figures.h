#pragma once

#include <wx/string.h>

#include <cstdint>

// Where a run stands, as a notification carries it: the whole job's bytes,
// the current transfer's speed and the current file. The extraction's
// notifications fill only the two totals (bytes to write and written).
struct TransferFigures {
    uint64_t totalSize = 0;
    uint64_t totalDone = 0;
    uint64_t speed = 0;  // bytes per second of the current transfer; 0 when none
    uint64_t fileSize = 0;
    uint64_t fileDone = 0;
    wxString fileUrl;
    wxString fileGroup;

    // Whole percent of the job, truncated toward zero; 0 when nothing is known.
    int Percent() const;
    // Milliseconds left at the current speed; 0 when unknown or already past the end.
    uint64_t RemainingMillis() const;
};
