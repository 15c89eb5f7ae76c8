// Which blocks become whole and must be checked as ranges arrive in any
// order from any connection, what a bad block gives back, the verified set
// kept in the crash state, and the digest of a block read back from disk.

#include "download/block_digest.h"
#include "download/block_verifier.h"
#include "support/sha256_hex.h"
#include "support/temp_dir.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include <string>
#include <vector>

namespace {

using Blocks = std::vector<size_t>;
constexpr uint64_t kBlock = 100;

// One step: a write (source, [start, end)) and the blocks it must hand out,
// or a check result reported for a block.
struct Step {
    enum Kind { Write, Good, Bad } kind;
    uint64_t start;  // Good/Bad: the block
    uint64_t end;
    unsigned source;
    Blocks whole;     // Write: the blocks to check now
    bool accepted;    // Good: Verified's answer
};
Step W(uint64_t start, uint64_t end, Blocks whole, unsigned source = 0) {
    return Step{Step::Write, start, end, source, std::move(whole), false};
}
Step Good(size_t block, bool accepted = true) { return Step{Step::Good, block, 0, 0, {}, accepted}; }
Step BadBlock(size_t block) { return Step{Step::Bad, block, 0, 0, {}, false}; }

TEST(BlockVerifier, HandsOutEachBlockOnceWhenItBecomesWhole) {
    // A file of 350 bytes in blocks of 100: the last block holds 50.
    struct Case {
        const char* name;
        std::vector<Step> steps;
        size_t verified;
    } cases[] = {
        {"in order, in pieces", {W(0, 60, {}), W(60, 100, {0}), W(100, 250, {1}), W(250, 350, {2, 3})}, 0},
        {"one write, every block", {W(0, 350, {0, 1, 2, 3})}, 0},
        {"two connections meet in a block", {W(0, 150, {0}), W(200, 350, {2, 3}), W(150, 200, {1})}, 0},
        {"the short last block", {W(300, 340, {}), W(340, 350, {3})}, 0},
        {"past the end ignored", {W(300, 900, {3}), W(900, 1000, {})}, 0},
        {"empty write", {W(50, 50, {}), W(0, 100, {0})}, 0},
        {"a block in check is not handed out again", {W(0, 100, {0}), W(0, 50, {})}, 0},
        {"checked good", {W(0, 200, {0, 1}), Good(0), Good(1)}, 2},
        {"reported good twice counts once", {W(0, 100, {0}), Good(0), Good(0, false)}, 1},
        {"good for a block never handed out", {W(0, 50, {}), Good(0, false)}, 0},
        {"written while in check: check again", {W(0, 100, {0}), W(20, 30, {}), Good(0, false), Good(0)}, 1},
        {"verified block written again: check again", {W(0, 100, {0}), Good(0), W(10, 20, {0}), Good(0)}, 1},
        {"bad block is whole again only when refetched",
         {W(0, 200, {0, 1}), BadBlock(1), Good(0), W(100, 150, {}), W(150, 200, {1}), Good(1)}, 2},
        {"bad block that was verified", {W(0, 100, {0}), Good(0), BadBlock(0)}, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        BlockVerifier verifier(kBlock, 350);
        ASSERT_EQ(verifier.Count(), 4u);
        for (size_t i = 0; i < c.steps.size(); ++i) {
            SCOPED_TRACE("step " + std::to_string(i));
            const Step& step = c.steps[i];
            if (step.kind == Step::Write) {
                EXPECT_EQ(verifier.Written(step.start, step.end, step.source), step.whole);
            } else if (step.kind == Step::Good) {
                EXPECT_EQ(verifier.Verified(step.start), step.accepted);
            } else {
                verifier.Bad(step.start);
            }
        }
        EXPECT_EQ(verifier.VerifiedCount(), c.verified);
    }
}

TEST(BlockVerifier, ABadBlockGivesItsBytesAndTheSourcesThatWroteIt) {
    BlockVerifier verifier(kBlock, 350);
    verifier.Written(0, 120, 0);
    verifier.Written(120, 210, 2);
    verifier.Written(300, 350, 5);
    struct Case {
        const char* name;
        size_t block;
        BlockVerifier::Range range;
        std::vector<unsigned> sources;
    } cases[] = {
        {"one source", 0, {0, 100}, {0}},
        {"two sources meet", 1, {100, 200}, {0, 2}},
        {"the short last block", 3, {300, 350}, {5}},
        {"forgotten: nobody wrote it now", 1, {100, 200}, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const BlockVerifier::Refetch refetch = verifier.Bad(c.block);
        EXPECT_EQ(refetch.range, c.range);
        EXPECT_EQ(refetch.sources, c.sources);
    }
    // The block's other bytes no longer count: one write of block 1 alone
    // makes it whole again; block 2's part from source 2 still counts.
    EXPECT_EQ(verifier.Written(100, 200, 1), Blocks{1});
    EXPECT_EQ(verifier.Written(210, 300, 1), Blocks{2});
    EXPECT_EQ(verifier.Bad(2).sources, (std::vector<unsigned>{1, 2}));
}

TEST(BlockVerifier, AnEmptyFileHasNoBlocks) {
    BlockVerifier verifier(kBlock, 0);
    EXPECT_EQ(verifier.Count(), 0u);
    EXPECT_TRUE(verifier.AllVerified());
    EXPECT_TRUE(verifier.Written(0, 10).empty());
    EXPECT_EQ(verifier.ToText(), "brambleton-verified 1 block-size=100 file-size=0\n");
}

// The crash state keeps exactly the verified blocks; a resume takes them as
// written and verified, and hands out only the blocks that were not.
TEST(BlockVerifier, TheVerifiedSetSurvivesInTheCrashState) {
    BlockVerifier before(kBlock, 950);  // 10 blocks
    before.Written(0, 950);
    for (size_t block : {0, 1, 2, 5, 9}) ASSERT_TRUE(before.Verified(block));
    const std::string text = before.ToText();
    EXPECT_EQ(text, "brambleton-verified 1 block-size=100 file-size=950\n0 3\n5 6\n9 10\n");

    BlockVerifier after(kBlock, 950);
    std::string reason;
    ASSERT_TRUE(after.FromText(text, &reason)) << reason;
    EXPECT_EQ(after.VerifiedCount(), 5u);
    EXPECT_TRUE(after.IsVerified(9));
    EXPECT_FALSE(after.IsVerified(3));
    // The range file says the whole file is on disk: the unverified blocks,
    // and only those, are read back and checked.
    EXPECT_EQ(after.OnDisk(0, 500), (Blocks{3, 4}));
    EXPECT_EQ(after.OnDisk(600, 950), (Blocks{6, 7, 8}));
    EXPECT_EQ(after.ToText(), text);
    // New bytes over a verified block are checked again.
    EXPECT_EQ(after.Written(900, 950), Blocks{9});
    EXPECT_EQ(after.VerifiedCount(), 4u);
}

TEST(BlockVerifier, RefusesACrashStateThatIsNotThisFilesBlocks) {
    const std::string header = "brambleton-verified 1 block-size=100 file-size=950\n";
    struct Case {
        const char* name;
        std::string text;
        const char* reason;  // null: taken
    } cases[] = {
        {"none verified", header, nullptr},
        {"all verified", header + "0 10\n", nullptr},
        {"adjacent runs", header + "0 2\n2 4\n", nullptr},
        {"empty", "", "not ended by a line feed"},
        {"no final line feed", header + "0 2", "not ended by a line feed"},
        {"another block size", "brambleton-verified 1 block-size=200 file-size=950\n", "line 1 is not"},
        {"another file size", "brambleton-verified 1 block-size=100 file-size=951\n", "line 1 is not"},
        {"another format", "brambleton-blocks 1 block-size=100 file-size=950\n", "line 1 is not"},
        {"CRLF", "brambleton-verified 1 block-size=100 file-size=950\r\n", "line 1 is not"},
        {"one number", header + "3\n", "line 2 is not \"<first> <end>\""},
        {"three numbers", header + "1 2 3\n", "line 2 is not"},
        {"signed number", header + "-1 2\n", "line 2 is not"},
        {"leading zero", header + "01 2\n", "line 2 is not"},
        {"blank line", header + "\n", "line 2 is not"},
        {"empty run", header + "4 4\n", "line 2 is an empty run"},
        {"reversed run", header + "5 4\n", "line 2 is an empty run"},
        {"past the last block", header + "8 11\n", "line 2 runs past the 10 blocks"},
        {"overlapping", header + "0 5\n4 6\n", "line 3 overlaps"},
        {"out of order", header + "6 8\n0 2\n", "line 3 overlaps"},
        {"huge number", header + "0 99999999999999999999\n", "line 2 is not"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        BlockVerifier verifier(kBlock, 950);
        verifier.Written(0, 100);
        verifier.Verified(0);
        std::string reason;
        const bool taken = verifier.FromText(c.text, &reason);
        if (!c.reason) {
            EXPECT_TRUE(taken) << reason;
            continue;
        }
        EXPECT_FALSE(taken);
        EXPECT_NE(reason.find(c.reason), std::string::npos) << reason;
        // Left as it was.
        EXPECT_EQ(verifier.VerifiedCount(), 1u);
        EXPECT_TRUE(verifier.IsVerified(0));
    }
}

// Read back from a real file with pread: the digest is of the block's own
// bytes wherever the descriptor's position is; a block the file does not
// reach is a failure, not a digest of fewer bytes.
TEST(ReadBlockDigest, DigestsTheBlockOnDisk) {
    TempDir dir;
    std::string content;
    for (int i = 0; i < 700000; ++i) content += static_cast<char>((i * 31) ^ (i >> 9));
    const std::string path = dir.Write("f.bin", content);
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(::lseek(fd, 12345, SEEK_SET), 12345);
    struct Case {
        const char* name;
        uint64_t offset;
        uint64_t length;
        bool readable;
    } cases[] = {
        {"first block", 0, 262144, true},
        {"a block larger than the read buffer", 65536, 600000, true},
        {"the file's last bytes", 699990, 10, true},
        {"nothing", 100, 0, true},
        {"past the end", 600000, 100001, false},
        {"wholly past the end", 800000, 10, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::string error;
        const std::string digest = ReadBlockDigest(fd, c.offset, c.length, &error);
        if (!c.readable) {
            EXPECT_EQ(digest, "");
            EXPECT_NE(error.find("the file ends at"), std::string::npos) << error;
            continue;
        }
        EXPECT_EQ(digest, Sha256Hex(content.substr(c.offset, c.length))) << error;
    }
    EXPECT_EQ(::lseek(fd, 0, SEEK_CUR), 12345) << "the position is left alone";
    ::close(fd);
    std::string error;
    EXPECT_EQ(ReadBlockDigest(-1, 0, 10, &error), "");
    EXPECT_FALSE(error.empty());
}

}  // namespace
