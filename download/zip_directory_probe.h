#pragma once

#include <algorithm>
#include <cstdint>
#include <string>
#include <vector>

// Learns what extracting an archive will write from its directory alone,
// read in ranges from wherever the archive lies (a server, before a byte of
// it was downloaded): first its end, which holds the end-of-directory
// record and, in a zip64 archive, the zip64 locator and record; then the
// directory those records point to. Does no reading itself: it answers the
// next range it needs and takes the bytes read, so every malformed or cut
// record is a case of a table.
//
// Offsets are in the archive's bytes as a whole; for a split archive the
// caller maps them onto its volumes.
class ZipDirectoryProbe {
public:
    struct Range {
        uint64_t offset = 0;
        uint64_t length = 0;
    };
    // A file the archive will write: folders, and names the extractor leaves
    // out (absolute ones, climbing out through ".."), are not listed.
    struct File {
        std::string name;
        uint64_t size = 0;
    };
    enum class State { Reading, Done, Failed };

    // The end record, a comment of up to 65 535 bytes after it, and the
    // zip64 locator and record before it: all in one first read.
    static constexpr uint64_t kTail = 22 + 65535 + 20 + 56;
    // A directory larger than this is not read ahead (the memory it takes);
    // the extraction counts it later, as before.
    static constexpr uint64_t kMaxDirectory = 64 << 20;

    explicit ZipDirectoryProbe(uint64_t archiveSize);

    State GetState() const { return state; }
    // While Reading: the bytes wanted next.
    Range Next() const { return next; }
    // The bytes of Next(); fewer than asked is a failure.
    void Feed(const std::string& bytes);

    // When Failed: what is wrong, for the log.
    const std::string& Problem() const { return problem; }
    // When Done: the files, in archive order, and the sum of their sizes.
    const std::vector<File>& Files() const { return files; }
    uint64_t ExtractedBytes() const { return extracted; }
    // When Done: where the directory starts in the archive's bytes.
    uint64_t DirectoryStart() const { return directoryStart; }
    // When Done: the first byte of the archive's end that holds the
    // directory and every end record (what a reader searches for them).
    uint64_t TailStart() const { return std::min(directoryStart, tailStart); }

private:
    void TakeTail(const std::string& bytes);
    void TakeZip64Record(const std::string& bytes, uint64_t at);
    // The directory's place is known: read it from the tail when it is
    // there already, else ask for it.
    void SeekDirectory();
    void TakeDirectory(const char* data, uint64_t size);
    void Fail(const std::string& why);

    uint64_t archiveSize;
    State state = State::Reading;
    Range next;
    enum class Step { Tail, Zip64Record, Directory } step = Step::Tail;
    std::string tail;  // the archive's last bytes, from tailStart
    uint64_t tailStart = 0;
    uint64_t recordAt = 0;  // where the end record (or the zip64 one) starts
    uint64_t entries = 0;
    uint64_t directorySize = 0;
    uint64_t directoryStart = 0;
    std::string problem;
    std::vector<File> files;
    uint64_t extracted = 0;
};
