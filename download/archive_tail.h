#pragma once

#include <cstdint>
#include <string>
#include <vector>

// The end of an archive, read before the rest of it is on disk: its
// directory and end records, from `start` to the archive's end. With it an
// archive whose later volumes are still downloading can be opened, and the
// entries of the volumes already there extracted.
struct ArchiveTail {
    // The sizes the volumes will have, in order.
    std::vector<uint64_t> volumeSizes;
    uint64_t start = 0;
    std::string bytes;
    // Where the directory starts: the data of the last entry ends there.
    uint64_t directoryStart = 0;

    uint64_t ArchiveSize() const {
        uint64_t size = 0;
        for (uint64_t v : volumeSizes) size += v;
        return size;
    }
};
