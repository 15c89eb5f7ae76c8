#pragma once

#include <wx/string.h>

#include <cstdint>
#include <vector>

// The size worker's one and last notification: one answer per URL as
// SizeQuery gives it, and what extracting the archives will write on disk
// (0 where unknown).
struct SizesKnown {
    std::vector<double> sizes;
    uint64_t extractionBytes = 0;
    // The largest entry of the archives whose directories were read from
    // the server: how many volumes one entry may hold on disk at once.
    uint64_t largestEntry = 0;
    // The archives' volumes (local paths) that an earlier run extracted and
    // deleted, as their journals name them: the download passes over them.
    std::vector<wxString> usedUp;
};
