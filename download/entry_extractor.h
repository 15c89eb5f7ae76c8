#pragma once

#include "download/zip_archive.h"
#include "platform/unique_fd.h"

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

// Writes single zip entries into a folder and checks each one: every byte
// the entry declares was written, the read ended without an error and the
// CRC matched. A failed entry leaves no file behind and is logged with its
// name and the reason; the next entry does not depend on it. A stop in the
// middle of an entry removes its file too: what is on disk is either whole
// and checked or absent.
//
// The local header is checked against the directory record here (minizip
// cannot find local headers past 4 GiB on this platform); the data of
// stored and deflated entries is then read straight from the archive's
// bytes in large pieces (inflated with zlib), which costs far less than
// minizip's own reading through a 16 KiB buffer, with the same checks.
// Other compression methods and encryption are not supported: such an
// entry fails with a line that names the feature, and the archive is not
// called damaged. Chunks of zeros are left as holes in the file.
//
// Nothing is written through a symbolic link: folders are made and opened
// one component at a time without following links, and files are opened
// without following one. A link stored in the archive is written as a plain
// file holding the link's target.
//
// An extractor keeps its own buffer and folder handles and works on the zip
// handle it is given, so several of them, each with its own ZipArchive, can
// run side by side. Folders are made so that two extractors making the same
// one at once both succeed; entries whose names meet on disk (a file and a
// folder of one name) must not be given to two of them at once
// (ExtractionPlan keeps them in one job).
//
// A large stored entry may be copied by several threads at once, each a
// range of its own with its own CRC; the CRCs are combined in order and the
// entry is checked as a whole, so a wrong byte in any range fails it.
class EntryExtractor {
public:
    // Stored entries of at least this size may be copied in pieces.
    static constexpr uint64_t kPiecedSize = 64 << 20;

    enum class Result {
        Extracted,  // the file was written and checked, or the folder made
        Skipped,    // a name that would land outside the folder; left out on purpose
        Damaged,    // the archive's bytes are wrong; only a fresh copy helps
        Failed,     // the archive is fine but the entry could not be written here,
                    // or it uses something not supported (encryption, a method)
    };

    // A file on disk, by device and inode number.
    struct FileId {
        uint64_t device;
        uint64_t inode;
        bool operator==(const FileId& other) const { return device == other.device && inode == other.inode; }
    };

    // `progress` gets the size of every chunk written; `checkStop` raises
    // stop_error when the run was asked to stop.
    EntryExtractor(const std::string& folder, std::function<void(uint64_t)> progress,
                   std::function<void()> checkStop);

    // Files that no entry may replace (the archives being read): an entry
    // whose target is one of them is skipped and logged.
    void Protect(std::vector<FileId> files) { protectedFiles = std::move(files); }

    // How many threads copy a stored entry of kPiecedSize or more (1: this
    // one alone). With more than one, `progress` and `checkStop` are called
    // from those threads at once.
    void SetPieces(size_t count) { pieces = count < 1 ? 1 : count; }
    // The pieces each of `bigEntries` large stored entries gets so that
    // `workers` threads are busy when all of them run at once.
    static size_t PiecesFor(size_t workers, size_t bigEntries);

    // Extracts `entry`, read from `zip`.
    Result Extract(ZipArchive& zip, const ZipArchive::Entry& entry);

    // An entry name that would land outside the folder: absolute, with a
    // drive, or climbing out through "..".
    static bool IsUnsafeName(const std::string& name);

private:
    // The file being written, with its zero chunks left as holes.
    class OutputFile {
    public:
        explicit OutputFile(int fd_) : fd(fd_) {}
        bool Write(const char* data, size_t size);
        // Writes at `offset`, leaving zeros as holes; safe from several
        // threads on distinct ranges. Cover then gives the length.
        bool WriteAt(uint64_t offset, const char* data, size_t size) const;
        void Cover(uint64_t length_) { length = length_; }
        // Gives the file exactly the length written.
        bool Finish();

    private:
        int fd;
        uint64_t length = 0;
    };

    // The folder below the base, made where missing; -1 with `error` set
    // when it cannot be made or a component is not a real folder.
    int OpenFolder(const std::string& relative, int& error);
    Result CopyData(ZipArchive& zip, const ZipArchive::Entry& entry, int fd);
    Result CopyStored(ZipArchive& zip, const ZipArchive::Entry& entry, uint64_t start, OutputFile& output);
    // CopyStored by `count` threads, each on its own range.
    Result CopyStoredPieces(ZipArchive& zip, const ZipArchive::Entry& entry, uint64_t start, OutputFile& output,
                            size_t count);
    Result CopyDeflated(ZipArchive& zip, const ZipArchive::Entry& entry, uint64_t start, OutputFile& output);
    // The end of a direct copy: all declared bytes out and the CRC right.
    Result CheckCopy(const ZipArchive::Entry& entry, uint64_t written, unsigned long crc);
    Result Fail(Result result, const char* what, const std::string& name, const std::string& reason);

    std::string folder;
    std::function<void(uint64_t)> progress;
    std::function<void()> checkStop;
    std::vector<FileId> protectedFiles;
    size_t pieces = 1;
    UniqueFd base;
    int baseError = 0;
    // The last folder used: entries of one folder usually come together.
    std::string cachedRelative;
    UniqueFd cached;
    std::vector<char> buffer;
    std::vector<char> input;  // compressed bytes on their way to inflate
};
