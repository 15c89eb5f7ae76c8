// BlockDigester's workers on a real file: however many digest side by side,
// every job is answered once, in the order it was submitted, with the
// digest of the bytes on disk (or why they could not be read); workers that
// ended for want of jobs are started again by the next one; jobs still
// queued when it goes are dropped and its workers joined.

#include "download/block_digester.h"
#include "support/sha256_hex.h"
#include "support/temp_dir.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include <chrono>
#include <string>
#include <thread>
#include <vector>

namespace {

std::string Content(size_t size) {
    std::string bytes(size, '\0');
    for (size_t i = 0; i < size; ++i) bytes[i] = static_cast<char>(i * 11 + i / 253);
    return bytes;
}

TEST(BlockDigester, AnswersEveryJobInItsOrderWithTheBytesOnDisk) {
    constexpr uint64_t kBlock = 64u << 10;
    const std::string content = Content(48 * kBlock + 77);
    TempDir dir;
    const std::string path = dir.Write("f.bin", content);
    struct Case {
        const char* name;
        size_t workers;
    } cases[] = {{"one worker", 1}, {"four workers", 4}, {"none asked: one", 0}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
        ASSERT_GE(fd, 0);
        BlockDigester digester(c.workers);
        // Blocks of different lengths, so the workers finish out of order;
        // the last job runs past the end of the file.
        std::vector<BlockDigester::Job> jobs;
        for (size_t i = 0; i < 49; ++i) {
            const uint64_t length = i == 48 ? 78 : (i % 3 == 0 ? kBlock : kBlock / (i % 5 + 2));
            jobs.push_back({i, 1, i * kBlock, length});
        }
        for (const BlockDigester::Job& job : jobs) ASSERT_TRUE(digester.Submit(fd, job));
        // The digester reads through its own descriptors.
        close(fd);
        EXPECT_EQ(digester.Outstanding(), jobs.size());
        std::vector<BlockDigester::Done> answered;
        while (std::optional<BlockDigester::Done> done = digester.Take(true)) answered.push_back(std::move(*done));
        ASSERT_EQ(answered.size(), jobs.size());
        EXPECT_EQ(digester.Outstanding(), 0u);
        for (size_t i = 0; i < jobs.size(); ++i) {
            SCOPED_TRACE(i);
            EXPECT_EQ(answered[i].job.block, i);
            if (i + 1 < jobs.size()) {
                EXPECT_EQ(answered[i].digest, Sha256Hex(content.substr(jobs[i].offset, jobs[i].length)));
                EXPECT_EQ(answered[i].error, "");
            } else {
                EXPECT_EQ(answered[i].digest, "");
                EXPECT_NE(answered[i].error.find("the file ends at"), std::string::npos) << answered[i].error;
            }
        }
        EXPECT_FALSE(digester.Take(false));
        EXPECT_FALSE(digester.Take(true)) << "waited with nothing under way";
    }
}

TEST(BlockDigester, StartsWorkersAgainAndDropsWhatIsQueuedWhenItGoes) {
    constexpr uint64_t kBlock = 1u << 20;
    const std::string content = Content(8 * kBlock);
    TempDir dir;
    const std::string path = dir.Write("f.bin", content);
    const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
    ASSERT_GE(fd, 0);
    {
        BlockDigester digester(2);
        for (int round = 0; round < 3; ++round) {
            SCOPED_TRACE(round);
            ASSERT_TRUE(digester.Submit(fd, {static_cast<size_t>(round), 0, 0, kBlock}));
            std::optional<BlockDigester::Done> done = digester.Take(true);
            ASSERT_TRUE(done);
            EXPECT_EQ(done->digest, Sha256Hex(content.substr(0, kBlock)));
            // Longer than a worker waits for its next job: the next round
            // finds it ended.
            std::this_thread::sleep_for(std::chrono::milliseconds(120));
        }
    }
    {
        // Many blocks queued, none taken: it goes without answering them.
        BlockDigester digester(2);
        for (size_t i = 0; i < 64; ++i) ASSERT_TRUE(digester.Submit(fd, {i, 0, (i % 8) * kBlock, kBlock}));
    }
    // A descriptor that cannot be duplicated queues nothing.
    BlockDigester digester(2);
    EXPECT_FALSE(digester.Submit(-1, {0, 0, 0, kBlock}));
    EXPECT_EQ(digester.Outstanding(), 0u);
    close(fd);
}

TEST(BlockDigester, WorkersForTheCores) {
    struct Case {
        unsigned cores;
        size_t workers;
    } cases[] = {{0, 1}, {1, 1}, {2, 1}, {4, 1}, {8, 2}, {15, 3}, {16, 4}, {64, 4}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.cores);
        EXPECT_EQ(BlockDigester::WorkersFor(c.cores), c.workers);
    }
}

}  // namespace
