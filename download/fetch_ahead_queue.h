#pragma once

#include "download/download_item.h"

#include <cstddef>
#include <cstdint>
#include <vector>

// Which files are fetched ahead of the current one: small files (too small
// to split) that follow it in order, whole from byte 0, while the limits
// leave room. A large file or one of unknown size ends it until the current
// file has passed it; one with bytes on disk is left to its own turn.
class FetchAheadQueue {
public:
    // Files below this size cannot be split; they are fetched ahead.
    static constexpr uint64_t kSmallFile = 2u << 20;
    // How many files, and how many bytes of them, may wait fetched ahead
    // (each holds its file open and its digest's bytes).
    static constexpr size_t kMostAhead = 16;
    static constexpr uint64_t kMostAheadBytes = 16u << 20;

    // The next file to fetch ahead of items[current], given those fetched
    // ahead already; nullptr when none may be now. A file answered is
    // passed: it is not answered again.
    DownloadItem* Next(const DownloadItemList& items, size_t current, const std::vector<DownloadItem*>& ahead);
    // A transfer ahead failed: the server may not take several at once, so
    // the rest of the run goes file by file.
    void Stop() { stopped = true; }
    bool Stopped() const { return stopped; }

private:
    size_t next = 0;
    bool stopped = false;
};
