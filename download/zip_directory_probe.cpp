/*
 * Works out which files a zip archive holds and their total unpacked size from a few byte ranges,
 * without the whole archive. The constructor puts the archive's tail into `next`; Feed takes the
 * bytes of that range and passes them to the step waiting for them. Each step either goes straight
 * on, when the tail already holds what comes next, or sets `step` and `next` for another round. So
 * at most three ranges are asked for: the tail, the zip64 end record and the directory. Offsets
 * kept between steps count from the archive's start.
 */
#include "download/zip_directory_probe.h"

#include "download/entry_extractor.h"

#include <algorithm>

namespace {

constexpr uint32_t kEndSignature = 0x06054b50;
constexpr uint32_t kLocatorSignature = 0x07064b50;
constexpr uint32_t kZip64EndSignature = 0x06064b50;
constexpr uint32_t kDirectorySignature = 0x02014b50;
constexpr uint64_t kEndSize = 22;
constexpr uint64_t kLocatorSize = 20;
constexpr uint64_t kZip64EndSize = 56;
constexpr uint64_t kRecordSize = 46;
constexpr uint64_t kMax32 = 0xFFFFFFFF;

// Goes through unsigned char because a plain char of 0x80 or more may be negative and would set
// all the higher bits. The bytes 50 4b 05 06 give 0x06054b50.
uint64_t Little(const char* at, unsigned size) {
    uint64_t value = 0;
    for (unsigned i = size; i-- > 0;) value = value << 8 | static_cast<unsigned char>(at[i]);
    return value;
}

}  // namespace

ZipDirectoryProbe::ZipDirectoryProbe(uint64_t archiveSize_) : archiveSize(archiveSize_) {
    if (archiveSize < kEndSize) {
        Fail("too short for a zip file");
        return;
    }
    // An archive shorter than kTail is asked for whole, with tailStart 0.
    tailStart = archiveSize - std::min(archiveSize, kTail);
    next = {tailStart, archiveSize - tailStart};
}

// Drops what was gathered so far, so a directory that breaks off halfway leaves no partial list or
// sum.
void ZipDirectoryProbe::Fail(const std::string& why) {
    state = State::Failed;
    problem = why;
    files.clear();
    extracted = 0;
}

void ZipDirectoryProbe::Feed(const std::string& bytes) {
    if (state != State::Reading) return;
    if (bytes.size() < next.length) {
        Fail("the server sent " + std::to_string(bytes.size()) + " of " + std::to_string(next.length) + " bytes");
        return;
    }
    // Surplus bytes are cut off, so a step sees exactly the range it asked for. This is a copy,
    // and the offset below goes by value, as the steps overwrite `next`.
    const std::string wanted = bytes.substr(0, static_cast<size_t>(next.length));
    switch (step) {
        case Step::Tail: TakeTail(wanted); break;
        case Step::Zip64Record: TakeZip64Record(wanted, next.offset); break;
        case Step::Directory: TakeDirectory(wanted.data(), wanted.size()); break;
    }
}

void ZipDirectoryProbe::TakeTail(const std::string& bytes) {
    tail = bytes;
    // The record whose comment reaches exactly to the end; a signature
    // inside a comment does not. Without one, the last signature stands, as
    // readers take it.
    size_t found = std::string::npos;
    size_t last = std::string::npos;
    // Walks backwards from the last place where a whole record fits: in a tail of 100 bytes the
    // first place tried is 78.
    for (size_t at = tail.size() - kEndSize + 1; at-- > 0;) {
        if (Little(&tail[at], 4) != kEndSignature) continue;
        if (last == std::string::npos) last = at;
        // A record at 70 with a comment of 8 bytes fits a tail of 100: 70 + 22 + 8.
        if (at + kEndSize + Little(&tail[at + 20], 2) == tail.size()) {
            found = at;
            break;
        }
    }
    if (found == std::string::npos) found = last;
    if (found == std::string::npos) return Fail("no end-of-directory record: not a zip file");
    const char* end = &tail[found];
    const uint64_t disk = Little(end + 4, 2), directoryDisk = Little(end + 6, 2);
    if ((disk != 0 && disk != 0xFFFF) || (directoryDisk != 0 && directoryDisk != 0xFFFF))
        return Fail("a multi-disk archive");
    // Provisional: with a zip64 locator, TakeZip64Record replaces the count, the size and
    // recordAt.
    entries = Little(end + 10, 2);
    directorySize = Little(end + 12, 4);
    recordAt = tailStart + found;
    // The locator ends where the end record starts; the test on `found` keeps the read inside the
    // tail.
    if (found >= kLocatorSize && Little(end - kLocatorSize, 4) == kLocatorSignature) {
        const char* locator = end - kLocatorSize;
        const uint64_t locatorAt = recordAt - kLocatorSize;
        uint64_t zip64 = Little(locator + 8, 8);
        // With data in front of the archive the locator's offset is short by
        // its length; the record itself sits right before the locator.
        if ((zip64 + kZip64EndSize > locatorAt || zip64 < tailStart ||
             Little(&tail[zip64 - tailStart], 4) != kZip64EndSignature) &&
            locatorAt >= tailStart + kZip64EndSize &&
            Little(&tail[locatorAt - kZip64EndSize - tailStart], 4) == kZip64EndSignature)
            zip64 = locatorAt - kZip64EndSize;
        if (zip64 + kZip64EndSize > locatorAt) return Fail("the zip64 locator points past itself");
        if (zip64 >= tailStart) return TakeZip64Record(tail.substr(zip64 - tailStart, kZip64EndSize), zip64);
        step = Step::Zip64Record;
        next = {zip64, kZip64EndSize};
        return;
    }
    // These values are markers saying that the real ones stand in a zip64 record.
    if (entries == 0xFFFF || directorySize == kMax32) return Fail("zip64 values without a zip64 locator");
    SeekDirectory();
}

void ZipDirectoryProbe::TakeZip64Record(const std::string& bytes, uint64_t at) {
    if (bytes.size() < kZip64EndSize || Little(bytes.data(), 4) != kZip64EndSignature)
        return Fail("no zip64 end-of-directory record where the locator points");
    entries = Little(bytes.data() + 32, 8);
    directorySize = Little(bytes.data() + 40, 8);
    recordAt = at;
    SeekDirectory();
}

void ZipDirectoryProbe::SeekDirectory() {
    // The directory ends where the end records start, wherever the records
    // say it starts (data in front of the archive shifts it).
    if (directorySize > recordAt) return Fail("the directory is larger than the archive");
    if (directorySize > kMaxDirectory)
        return Fail("a directory of " + std::to_string(directorySize) + " bytes is too large to read ahead");
    // Bounds the loop over the entries: a directory of 460 bytes can hold at most 10.
    if (entries > directorySize / kRecordSize) return Fail("more entries than the directory can hold");
    directoryStart = recordAt - directorySize;
    if (directoryStart >= tailStart) {
        const std::string inTail = tail.substr(directoryStart - tailStart, directorySize);
        return TakeDirectory(inTail.data(), inTail.size());
    }
    step = Step::Directory;
    next = {directoryStart, directorySize};
}

void ZipDirectoryProbe::TakeDirectory(const char* data, uint64_t size) {
    // `data` never points into `tail`: both callers pass a copy, so it can go here.
    tail.clear();
    files.clear();
    uint64_t at = 0;
    for (uint64_t i = 0; i < entries; ++i) {
        const std::string where = "entry " + std::to_string(i + 1) + " of " + std::to_string(entries);
        if (at + kRecordSize > size || Little(data + at, 4) != kDirectorySignature)
            return Fail(where + ": no directory record");
        const char* record = data + at;
        const uint64_t nameLength = Little(record + 28, 2), extraLength = Little(record + 30, 2),
                       commentLength = Little(record + 32, 2);
        // Must come before the name and extra field are read, since both lengths come from the
        // record. It also keeps `at` within `size`.
        if (at + kRecordSize + nameLength + extraLength + commentLength > size)
            return Fail(where + ": the record is cut short");
        uint64_t uncompressed = Little(record + 24, 4);
        if (uncompressed == kMax32) {
            // The zip64 extended information: its first field is the size.
            const char* extra = record + kRecordSize + nameLength;
            bool found = false;
            for (uint64_t e = 0; e + 4 <= extraLength;) {
                const uint64_t id = Little(extra + e, 2), length = Little(extra + e + 2, 2);
                if (e + 4 + length > extraLength) break;
                if (id == 1 && length >= 8) {
                    uncompressed = Little(extra + e + 4, 8);
                    found = true;
                    break;
                }
                // A field with 5 bytes of content takes 9, its id and length included.
                e += 4 + length;
            }
            if (!found) return Fail(where + ": the zip64 size is missing");
        }
        std::string name(record + kRecordSize, static_cast<size_t>(nameLength));
        // Cut at the first zero byte, as ZipArchive::ReadCurrentEntry does, so both see the same
        // name.
        const size_t end = name.find('\0');
        if (end != std::string::npos) name.resize(end);
        const bool folder = !name.empty() && (name.back() == '/' || name.back() == '\\');
        // Folders and names that IsUnsafeName turns down count neither in the list nor in the sum.
        if (!folder && !EntryExtractor::IsUnsafeName(name)) {
            files.push_back({name, uncompressed});
            extracted += uncompressed;
        }
        at += kRecordSize + nameLength + extraLength + commentLength;
    }
    // Reached only when every announced entry was read; an empty directory ends here too, with no
    // files.
    state = State::Done;
}
