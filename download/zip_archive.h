#pragma once

#include "log/c_handle.h"

#include <minizip/unzip.h>

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

struct ArchiveTail;
struct ZipStream;

// One zip archive opened for reading through minizip: a plain file, or the
// numbered volumes of a split archive read as one stream, so the volumes
// never have to be copied into one file. Reads are served from a large
// window filled with pread; the stdio functions minizip uses by default
// cost a seek and a 16 KiB read system call per refill.
//
// One object is one zip handle with its own read position; workers that
// extract side by side each open their own.
//
// minizip walks the directory, including the zip64 end records, but on a
// 64-bit Linux it never takes the 64-bit values of an entry's zip64
// extended information (it compares them with (unsigned long)-1, which is
// not 0xFFFFFFFF here): sizes of 4 GiB and more and local headers past
// 4 GiB stay at 0xFFFFFFFF. ReadCurrentEntry therefore takes those three
// fields from the directory record itself, and LocateData checks the local
// header and finds the data without minizip.
class ZipArchive {
public:
    // One central-directory entry.
    struct Entry {
        std::string name;  // as stored, up to its first zero byte
        unz_file_info64 info{};  // sizes with their zip64 values
        uint64_t localHeader = 0;  // where its local header starts in the archive's bytes
    };

    ZipArchive();
    ~ZipArchive();
    ZipArchive(const ZipArchive&) = delete;
    ZipArchive& operator=(const ZipArchive&) = delete;

    // Opens the volumes, in order, as one archive. On failure `error` is the
    // errno of a volume that could not be read (the bytes are not to blame),
    // or 0 when the bytes are not a readable zip.
    bool Open(const std::vector<std::string>& volumes, int& error);
    // The same for an archive whose volumes are not all on disk yet: their
    // sizes and the archive's end come from `tail`. A volume that is not
    // there is never read; the entries asked for must lie in those that are.
    bool Open(const std::vector<std::string>& volumes, std::shared_ptr<const ArchiveTail> tail, int& error);
    // After a failed Open: the feature that kept the archive from being
    // read, when the bytes may well be right; empty otherwise.
    const std::string& Unsupported() const { return unsupported; }
    unzFile Handle() const { return zip.get(); }

    // Reads the entry at the handle's current position. False when its
    // directory record cannot be read or contradicts itself (a zip64 value
    // that the record announces is missing).
    bool ReadCurrentEntry(Entry& entry);

    // Checks the entry's local header against its directory record and
    // answers where its data starts. On failure `problem` says what is
    // wrong with the bytes.
    bool LocateData(const Entry& entry, uint64_t& start, std::string& problem);

    // Reads the archive's own bytes at `offset`, straight into `data`,
    // across volume ends; short only at the archive's end or on an error.
    // For data that needs no zip decoding (stored entries): it skips the
    // read window and minizip's buffer. Safe from several threads at once
    // (each read is a pread of its own).
    size_t ReadRaw(uint64_t offset, char* data, size_t length);

    // Drops the cached pages of the bytes from `begin` to `end`, once read,
    // of the volumes that have no other name: deleting the archive would
    // otherwise drop them all at the end, in one thread, while the player
    // waits. Threads that extract at once share that work.
    void Forget(uint64_t begin, uint64_t end);

private:
    // Adds the volume at `path` to the stream; `announced` is its size to
    // come, when it may be missing.
    bool AddVolume(const std::string& path, const uint64_t* announced, int& error);
    bool OpenStream();
    // Reads a little-endian number of `size` bytes at `offset`.
    bool ReadNumber(uint64_t offset, unsigned size, uint64_t& value);
    // The length of other data in front of the archive (a self-extracting
    // stub), by which minizip shifts every offset of the directory.
    uint64_t FindPrefix();
    // Where the end-of-directory record starts: the last one within reach
    // of the end, as minizip finds it.
    bool FindEndRecord(uint64_t& record);

    // Declared first so that it outlives the handle reading from it.
    std::unique_ptr<ZipStream> stream;
    uint64_t prefix = 0;
    std::string unsupported;
    CHandle<void, unzClose> zip;
};
