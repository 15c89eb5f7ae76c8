#pragma once

#include <cstdint>
#include <vector>

// The size worker's one and last notification: one answer per URL as
// SizeQuery gives it, and what extracting the archives will write on disk
// (0 where unknown).
struct SizesKnown {
    std::vector<double> sizes;
    uint64_t extractionBytes = 0;
};
