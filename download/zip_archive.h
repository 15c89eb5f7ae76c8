#pragma once

#include "log/c_handle.h"

#include <minizip/unzip.h>

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

struct ZipStream;

// One zip archive opened for reading through minizip: a plain file, or the
// numbered volumes of a split archive read as one stream, so the volumes
// never have to be copied into one file. Reads are served from a large
// window filled with pread; the stdio functions minizip uses by default
// cost a seek and a 16 KiB read system call per refill.
//
// One object is one zip handle with its own read position; workers that
// extract side by side each open their own.
class ZipArchive {
public:
    // One central-directory entry.
    struct Entry {
        std::string name;  // as stored, up to its first zero byte
        unz_file_info64 info{};
    };

    ZipArchive();
    ~ZipArchive();
    ZipArchive(const ZipArchive&) = delete;
    ZipArchive& operator=(const ZipArchive&) = delete;

    // Opens the volumes, in order, as one archive. On failure `error` is the
    // errno of a volume that could not be read (the bytes are not to blame),
    // or 0 when the bytes are not a readable zip.
    bool Open(const std::vector<std::string>& volumes, int& error);
    unzFile Handle() const { return zip.get(); }

    // Reads the entry at the handle's current position.
    bool ReadCurrentEntry(Entry& entry);

    // Reads the archive's own bytes at `offset`, straight into `data`,
    // across volume ends; short only at the archive's end or on an error.
    // For data that needs no zip decoding (stored entries): it skips the
    // read window and minizip's buffer.
    size_t ReadRaw(uint64_t offset, char* data, size_t length);

private:
    // Declared first so that it outlives the handle reading from it.
    std::unique_ptr<ZipStream> stream;
    CHandle<void, unzClose> zip;
};
