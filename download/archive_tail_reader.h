#pragma once

#include "download/archive_tail.h"

#include <wx/string.h>

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

class ConnectionShare;

// Reads an archive's end (ArchiveTail) before the archive is on disk:
// ZipDirectoryProbe finds where its directory starts, then everything from
// there to the end is read in one range. Blocking; for a worker thread.
class ArchiveTailReader {
public:
    struct RemoteVolume {
        wxString url;
        uint64_t size = 0;
    };
    // Reads `length` bytes at `offset` of the archive as a whole; false,
    // with `problem`, when they cannot be had.
    using RangeRead = std::function<bool(uint64_t offset, uint64_t length, std::string& bytes, std::string& problem)>;

    // The tail of the archive of these volume sizes, read through `read`;
    // nullptr, with `problem`, when it cannot be had.
    static std::shared_ptr<ArchiveTail> Read(const std::vector<uint64_t>& volumeSizes, const RangeRead& read,
                                             std::string& problem);

    // The bytes at `offset` of the archive whose volumes lie at these URLs,
    // across volume ends; shorter only where a volume is shorter than
    // announced.
    static bool ReadRemote(const std::vector<RemoteVolume>& volumes, uint64_t offset, uint64_t length,
                           std::string& bytes, std::string& problem, const std::shared_ptr<ConnectionShare>& share,
                           const std::atomic<bool>& cancel);
    // Keeps the tail at `path` (one step: whole or not at all), so that a
    // new start, or a stop that deletes what was extracted, finds the
    // directory without the server. False, with `problem`, when it cannot.
    static bool Save(const ArchiveTail& tail, const std::string& path, std::string& problem);
    // The tail kept at `path` for an archive of these volume sizes; nullptr
    // when there is none, or one of another archive.
    static std::shared_ptr<ArchiveTail> Load(const std::string& path, const std::vector<uint64_t>& volumeSizes);
    static std::string PathFor(const std::string& firstVolume) { return firstVolume + ".directory"; }

    // The same from files on disk.
    static bool ReadLocal(const std::vector<std::string>& paths, const std::vector<uint64_t>& sizes, uint64_t offset,
                          uint64_t length, std::string& bytes, std::string& problem);
};
