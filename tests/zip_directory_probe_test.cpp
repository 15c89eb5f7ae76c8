#include "download/zip_directory_probe.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

namespace {

constexpr uint64_t kGiB = uint64_t(1) << 30;

std::string Le(uint64_t value, int bytes) {
    std::string out;
    for (int i = 0; i < bytes; ++i) out.push_back(static_cast<char>(value >> (8 * i) & 0xFF));
    return out;
}

struct Item {
    std::string name;
    uint64_t size;
};

struct Shape {
    bool zip64 = false;     // zip64 sizes and end records
    std::string comment;    // after the end record
    size_t prefix = 0;      // bytes in front of the archive, offsets not shifted
    size_t body = 64;       // data bytes per entry (their content is never read)
};
const Shape kZip64{true, "", 0, 64};

// The bytes of an archive with these entries: the local data is filler
// (the probe reads only the end records and the directory).
std::string Archive(const std::vector<Item>& items, const Shape& shape = {}) {
    std::string bytes(shape.prefix, 'p');
    std::string directory;
    for (const Item& item : items) {
        const uint64_t offset = bytes.size() - shape.prefix;
        bytes += "PK\3\4" + std::string(shape.body, 'd');
        const bool big = shape.zip64;
        const std::string extra = big ? Le(1, 2) + Le(16, 2) + Le(item.size, 8) + Le(item.size, 8) : "";
        directory += Le(0x02014b50, 4) + Le(20, 2) + Le(20, 2) + Le(0, 2) + Le(0, 2) + Le(0, 4) + Le(0, 4) +
                     Le(big ? 0xFFFFFFFF : item.size, 4) + Le(big ? 0xFFFFFFFF : item.size, 4) +
                     Le(item.name.size(), 2) + Le(extra.size(), 2) + Le(0, 2) + Le(0, 2) + Le(0, 2) + Le(0, 4) +
                     Le(offset, 4) + item.name + extra;
    }
    const uint64_t directoryOffset = bytes.size() - shape.prefix;
    bytes += directory;
    if (shape.zip64) {
        const uint64_t zip64At = bytes.size() - shape.prefix;
        bytes += Le(0x06064b50, 4) + Le(44, 8) + Le(45, 2) + Le(45, 2) + Le(0, 4) + Le(0, 4) + Le(items.size(), 8) +
                 Le(items.size(), 8) + Le(directory.size(), 8) + Le(directoryOffset, 8);
        bytes += Le(0x07064b50, 4) + Le(0, 4) + Le(zip64At, 8) + Le(1, 4);
    }
    const bool big = shape.zip64;
    bytes += Le(0x06054b50, 4) + Le(0, 2) + Le(0, 2) + Le(big ? 0xFFFF : items.size(), 2) +
             Le(big ? 0xFFFF : items.size(), 2) + Le(big ? 0xFFFFFFFF : directory.size(), 4) +
             Le(big ? 0xFFFFFFFF : directoryOffset, 4) + Le(shape.comment.size(), 2) + shape.comment;
    return bytes;
}

// The archive with its zip64 locator pointing at `offset`.
std::string PointLocator(std::string bytes, uint64_t offset) {
    const size_t at = bytes.rfind(Le(0x07064b50, 4));
    if (at != std::string::npos) bytes.replace(at + 8, 8, Le(offset, 8));
    return bytes;
}

// Runs the probe over the bytes as a server would serve them; `reads`
// counts the ranges asked.
ZipDirectoryProbe Probe(const std::string& bytes, int& reads, size_t cut = SIZE_MAX) {
    ZipDirectoryProbe probe(bytes.size());
    reads = 0;
    while (probe.GetState() == ZipDirectoryProbe::State::Reading && reads < 10) {
        const ZipDirectoryProbe::Range range = probe.Next();
        EXPECT_LE(range.offset + range.length, bytes.size());
        ++reads;
        std::string answer = bytes.substr(range.offset, range.length);
        if (answer.size() > cut) answer.resize(cut);
        probe.Feed(answer);
    }
    return probe;
}

std::string Replace(std::string bytes, const std::string& what, const std::string& with) {
    const size_t at = bytes.rfind(what);
    EXPECT_NE(at, std::string::npos) << what;
    if (at != std::string::npos) bytes.replace(at, what.size(), with);
    return bytes;
}

const std::vector<Item> kGame = {{"readme.txt", 10}, {"bin/", 0}, {"bin/game.exe", 5000}, {"bin\\lib.so", 300}};

std::vector<Item> Many(size_t count) {
    std::vector<Item> items;
    for (size_t i = 0; i < count; ++i) items.push_back({"data/file" + std::to_string(i) + ".dat", i});
    return items;
}

// What an archive will write, read from its end and its directory, in as
// few reads as its shape allows.
TEST(ZipDirectoryProbeTest, CountsWhatExtractionWrites) {
    struct Case {
        const char* name;
        std::string bytes;
        uint64_t extracted;
        size_t files;
        int reads;  // a small archive comes in the first read, a larger directory takes a second
    };
    std::string fakeEnd = Le(0x06054b50, 4) + std::string(18, '\0');
    const uint64_t manySum = 3999 * 4000 / 2;
    const Case cases[] = {
        {"files, a folder (0), both separators", Archive(kGame), 5310, 3, 1},
        {"nothing in it", Archive({}), 0, 0, 1},
        {"a comment of 65 535 bytes holding a false end record",
         Archive(kGame, {false, fakeEnd + std::string(65535 - fakeEnd.size(), 'c'), 0, 64}), 5310, 3, 2},
        {"zip64: an entry of 5 GiB", Archive({{"huge.pak", 5 * kGiB}, {"small", 7}}, kZip64), 5 * kGiB + 7, 2, 1},
        {"zip64 whose locator is off (data in front): the record right before it",
         PointLocator(Archive({{"huge.pak", 5 * kGiB}}, kZip64), 12345), 5 * kGiB, 1, 1},
        {"zip64 with a comment", Archive({{"huge.pak", 5 * kGiB}}, {true, "a comment", 0, 64}), 5 * kGiB, 1, 1},
        {"a directory beyond the first read", Archive(Many(4000)), manySum, 4000, 2},
        {"the same, zip64", Archive(Many(4000), kZip64), manySum, 4000, 2},
        {"data in front of the archive", Archive(kGame, {false, "", 100000, 64}), 5310, 3, 1},
        {"names the extractor leaves out",
         Archive({{"../up.txt", 1}, {"/abs.txt", 2}, {"c:/drive.txt", 4}, {"ok.txt", 8}}), 8, 1, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        int reads = 0;
        const ZipDirectoryProbe probe = Probe(c.bytes, reads);
        ASSERT_EQ(probe.GetState(), ZipDirectoryProbe::State::Done) << probe.Problem();
        EXPECT_EQ(probe.ExtractedBytes(), c.extracted);
        EXPECT_EQ(probe.Files().size(), c.files);
        EXPECT_EQ(reads, c.reads);
    }
}

// Malformed, cut or foreign bytes end the probe with a reason (the caller
// falls back to counting after the download); they never crash it or make
// it read outside the archive.
TEST(ZipDirectoryProbeTest, MalformedRecordsFailWithAReason) {
    const std::string game = Archive(kGame);
    const std::string big = Archive({{"huge.pak", 5 * kGiB}}, kZip64);
    // The end record of `game`: its entry counts, the directory's size.
    const std::string counts = Le(4, 2) + Le(4, 2);
    struct Case {
        const char* name;
        std::string bytes;
        std::string problem;
        size_t cut = SIZE_MAX;  // the server sends at most this much per read
    };
    const Case cases[] = {
        {"not a zip", std::string(5000, 'x'), "no end-of-directory record: not a zip file"},
        {"shorter than an end record", "PK\5\6", "too short for a zip file"},
        {"cut before the end record", game.substr(0, game.size() - 5), "no end-of-directory record: not a zip file"},
        {"the server sends less than asked", game, "the server sent 100 of " + std::to_string(game.size()) + " bytes",
         100},
        {"more entries than records", Replace(game, counts, Le(5, 2) + Le(5, 2)), "more entries than the directory can hold"},
        {"an entry short of the count", Replace(game, counts, Le(3, 2) + Le(4, 2) + Le(46 * 4, 4)),
         "entry 1 of 4: no directory record"},
        {"a name longer than the record", Replace(game, Le(10, 2) + Le(0, 2) + Le(0, 2), Le(9000, 2) + Le(0, 4)),
         "entry 4 of 4: the record is cut short"},
        {"a directory larger than the archive", Replace(game, counts, counts + Le(1 << 30, 4)),
         "the directory is larger than the archive"},
        {"a multi-disk archive", Replace(game, Le(0x06054b50, 4) + Le(0, 2), Le(0x06054b50, 4) + Le(2, 2)),
         "a multi-disk archive"},
        {"zip64 values without a locator", Replace(game, counts, Le(0xFFFF, 2) + Le(0xFFFF, 2)),
         "zip64 values without a zip64 locator"},
        {"a zip64 size missing", Replace(big, Le(1, 2) + Le(16, 2), Le(9, 2) + Le(16, 2)),
         "entry 1 of 1: the zip64 size is missing"},
        {"a locator that points past itself, no record before it",
         Replace(PointLocator(big, uint64_t(1) << 40), Le(0x06064b50, 4), Le(0x01020304, 4)),
         "the zip64 locator points past itself"},
        {"no zip64 record where the locator points", Replace(big, Le(0x06064b50, 4), Le(0x01020304, 4)),
         "no zip64 end-of-directory record where the locator points"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        int reads = 0;
        const ZipDirectoryProbe probe = Probe(c.bytes, reads, c.cut);
        EXPECT_EQ(probe.GetState(), ZipDirectoryProbe::State::Failed);
        EXPECT_EQ(probe.Problem(), c.problem);
        EXPECT_EQ(probe.ExtractedBytes(), 0u);
        EXPECT_LE(reads, 3);
    }
}

// A directory too large to hold in memory is not read ahead.
TEST(ZipDirectoryProbeTest, AHugeDirectoryIsNotReadAhead) {
    // Only the end is real; the directory's bytes would be 100 MiB.
    const uint64_t size = 200 << 20;
    ZipDirectoryProbe probe(size);
    const ZipDirectoryProbe::Range range = probe.Next();
    std::string tail(range.length - 22, '\0');
    tail += Le(0x06054b50, 4) + Le(0, 4) + Le(60000, 2) + Le(60000, 2) + Le(100 << 20, 4) + Le(0, 4) + Le(0, 2);
    probe.Feed(tail);
    EXPECT_EQ(probe.GetState(), ZipDirectoryProbe::State::Failed);
    EXPECT_EQ(probe.Problem(), "a directory of 104857600 bytes is too large to read ahead");
}

}  // namespace
