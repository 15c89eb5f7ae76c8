// The blocks of one file checked against its map as writes make them whole:
// read back from a real file, a damaged one answered bad with its bytes and
// writers, one written again while queued checked once, forgotten bytes
// making their block wait for them again, and the verified set taken up
// from the crash state without reading those blocks.

#include "download/block_checker.h"
#include "support/sha256_hex.h"
#include "support/temp_dir.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <string>
#include <vector>

namespace {

constexpr uint64_t kBlock = 64u << 10;

std::string Content(size_t size) {
    std::string bytes(size, '\0');
    for (size_t i = 0; i < size; ++i) bytes[i] = static_cast<char>(i * 7 + i / 251);
    return bytes;
}

BlockMap MapOf(const std::string& content) {
    std::vector<std::string> digests;
    for (uint64_t at = 0; at < content.size(); at += kBlock) digests.push_back(Sha256Hex(content.substr(at, kBlock)));
    std::string reason;
    std::optional<BlockMap> map = BlockMap::Parse(BlockMap::Format(kBlock, content.size(), digests), &reason);
    EXPECT_TRUE(map) << reason;
    return std::move(*map);
}

struct Checked {
    size_t block;
    bool good;
    std::vector<unsigned> sources;  // bad: who wrote it
};

// Drains the checker, reading the file at path.
std::vector<Checked> Drain(BlockChecker& checker, const std::string& path) {
    const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
    std::vector<Checked> all;
    for (;;) {
        const std::vector<BlockChecker::Result> results = checker.Poll(fd, true);
        if (results.empty()) break;
        for (const BlockChecker::Result& result : results) {
            all.push_back({result.block, result.good, result.refetch.sources});
            if (!result.good) {
                EXPECT_EQ(result.refetch.range.first, result.block * kBlock);
            }
        }
    }
    if (fd >= 0) close(fd);
    return all;
}

bool operator==(const Checked& a, const Checked& b) {
    return a.block == b.block && a.good == b.good && a.sources == b.sources;
}
void PrintTo(const Checked& c, std::ostream* os) { *os << "{" << c.block << (c.good ? " good" : " bad") << "}"; }

TEST(BlockChecker, ChecksEachBlockOnceItIsWholeWhicheverSourceWroteIt) {
    const std::string content = Content(3 * kBlock + 100);  // the last block holds 100 bytes
    struct Write {
        uint64_t start, end;
        unsigned source;
    };
    struct Case {
        const char* name;
        uint64_t flipped;  // offset of a damaged byte on disk, or UINT64_MAX
        std::vector<Write> writes;
        std::vector<Checked> checked;
        bool allVerified;
    } cases[] = {
        {"in order", UINT64_MAX, {{0, 3 * kBlock + 100, 0}}, {{0, true, {}}, {1, true, {}}, {2, true, {}}, {3, true, {}}},
         true},
        {"two sources meet in block 1", UINT64_MAX,
         {{0, kBlock + 10, 0}, {kBlock + 10, 3 * kBlock + 100, 1}},
         {{0, true, {}}, {1, true, {}}, {2, true, {}}, {3, true, {}}}, true},
        {"a damaged byte where two sources met", kBlock + 20,
         {{0, kBlock + 10, 0}, {kBlock + 10, 3 * kBlock + 100, 1}},
         {{0, true, {}}, {1, false, {0, 1}}, {2, true, {}}, {3, true, {}}}, false},
        {"a damaged byte in the short last block", 3 * kBlock + 99, {{0, 3 * kBlock + 100, 2}},
         {{0, true, {}}, {1, true, {}}, {2, true, {}}, {3, false, {2}}}, false},
        {"not whole: nothing to check", UINT64_MAX, {{0, kBlock - 1, 0}, {kBlock + 1, 2 * kBlock, 0}}, {}, false},
        {"written again while queued: checked once", UINT64_MAX, {{0, kBlock, 0}, {10, 20, 1}}, {{0, true, {}}}, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir dir;
        std::string disk = content;
        if (c.flipped != UINT64_MAX) disk[c.flipped] = static_cast<char>(disk[c.flipped] ^ 0x01);
        const std::string path = dir.Write("f.bin", disk);
        BlockChecker checker(MapOf(content), path);
        for (const Write& w : c.writes) checker.Written(w.start, w.end, w.source);
        EXPECT_EQ(Drain(checker, path), c.checked);
        EXPECT_EQ(checker.AllVerified(), c.allVerified);
        EXPECT_FALSE(checker.HasPending());
    }
}

TEST(BlockChecker, ForgottenBytesMakeTheirBlockWaitForThem) {
    const std::string content = Content(4 * kBlock);
    TempDir dir;
    const std::string path = dir.Write("f.bin", content);
    BlockChecker checker(MapOf(content), path);
    RangeMap counted;
    counted.Add(0, 4 * kBlock);
    checker.Written(0, 4 * kBlock, 0);
    // Bytes of blocks 1 and 2 no longer count before any check: those two
    // are not checked until they are written again.
    counted.Remove(kBlock + 5, 2 * kBlock + 5);
    checker.Forget(kBlock + 5, 2 * kBlock + 5, counted);
    EXPECT_EQ(Drain(checker, path), (std::vector<Checked>{{0, true, {}}, {3, true, {}}}));
    checker.Written(kBlock + 5, 2 * kBlock + 5, 1);
    EXPECT_EQ(Drain(checker, path), (std::vector<Checked>{{1, true, {}}, {2, true, {}}}));
    EXPECT_TRUE(checker.AllVerified());
}

TEST(BlockChecker, TakesUpItsStateAndChecksOnlyTheBlocksNotVerified) {
    const std::string content = Content(4 * kBlock);
    TempDir dir;
    const std::string path = dir.Write("f.bin", content);
    RangeMap counted;
    counted.Add(0, 4 * kBlock);
    {
        BlockChecker first(MapOf(content), path);
        first.Written(0, 2 * kBlock, 0);
        EXPECT_EQ(Drain(first, path).size(), 2u);
        dir.Write("f.bin.verified", first.StateText());
    }
    // Blocks 0 and 1 verified: damage there is not read again (the state
    // says they were checked); blocks 2 and 3 are.
    std::string disk = content;
    disk[5] = static_cast<char>(disk[5] ^ 0x01);
    dir.Write("f.bin", disk);
    BlockChecker resumed(MapOf(content), path);
    ASSERT_EQ(BlockChecker::StatePath(wxString::FromUTF8(path)), resumed.GetStatePath());
    std::string reason;
    ASSERT_TRUE(resumed.LoadState(&reason)) << reason;
    resumed.OnDisk(counted);
    EXPECT_EQ(Drain(resumed, path), (std::vector<Checked>{{2, true, {}}, {3, true, {}}}));
    EXPECT_TRUE(resumed.AllVerified());

    // A state of another map is refused and nothing is taken up.
    dir.Write("f.bin.verified", "brambleton-verified 1 block-size=1048576 file-size=262144\n0 1\n");
    BlockChecker other(MapOf(content), path);
    EXPECT_FALSE(other.LoadState(&reason));
    other.OnDisk(counted);
    EXPECT_EQ(Drain(other, path).size(), 4u);
}

}  // namespace

namespace {

// Checks under way on the digest thread when the file starts over, or when
// their bytes stop counting, are dropped, not answered.
TEST(BlockChecker, ChecksUnderWayWhenTheBytesGoAreNotAnswered) {
    const std::string content = Content(8 * kBlock);
    TempDir dir;
    const std::string path = dir.Write("f.bin", content);
    const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
    ASSERT_GE(fd, 0);
    BlockChecker checker(MapOf(content), path);
    checker.Written(0, 8 * kBlock, 0);
    std::vector<BlockChecker::Result> first = checker.Poll(fd, false);  // handed on, some maybe done
    RangeMap counted;
    counted.Add(0, 8 * kBlock);
    counted.Remove(0, 4 * kBlock);
    checker.Forget(0, 4 * kBlock, counted);
    std::vector<size_t> answered;
    for (const auto& r : first) answered.push_back(r.block);
    for (;;) {
        const std::vector<BlockChecker::Result> results = checker.Poll(fd, true);
        if (results.empty()) break;
        for (const auto& r : results) {
            EXPECT_TRUE(r.good);
            EXPECT_GE(r.block, 4u) << "a forgotten block was answered";
            answered.push_back(r.block);
        }
    }
    for (size_t block = 4; block < 8; ++block)
        EXPECT_NE(std::find(answered.begin(), answered.end(), block), answered.end()) << block;

    checker.Written(0, 4 * kBlock, 1);
    checker.Poll(fd, false);
    checker.Reset();
    EXPECT_TRUE(checker.Poll(fd, true).empty()) << "checks of before the restart answered";
    EXPECT_FALSE(checker.HasPending());
    EXPECT_EQ(checker.VerifiedCount(), 0u);
    close(fd);
}

}  // namespace
