// FetchAheadQueue: which files follow the current one fetched ahead.

#include "download/fetch_ahead_queue.h"

#include <gtest/gtest.h>

#include <vector>

namespace {

// Checks which items the queue hands out after the current one, and when it stops. The first test
// drains a fresh queue per table row and compares the indexes picked; the second moves the current
// index forward on one queue, then stops it.
constexpr uint64_t kKiB = 1024;
constexpr uint64_t kMiB = 1024 * kKiB;

// A size of 0 stands for unknown, which ends the picking; a nonzero downloaded only makes the
// queue step over that file.
struct File {
    uint64_t size;
    uint64_t downloaded;
};

TEST(FetchAheadQueueTest, PicksSmallFilesInOrderWithinTheLimits) {
    struct Case {
        const char* name;
        std::vector<File> files;
        size_t current;
        std::vector<size_t> picked;  // indexes, in order
    } cases[] = {
        {"the small files after it", {{64 * kKiB, 0}, {64 * kKiB, 0}, {64 * kKiB, 0}}, 0, {1, 2}},
        {"not after a large current file", {{4 * kMiB, 0}, {64 * kKiB, 0}}, 0, {}},
        {"a large one ends it", {{64 * kKiB, 0}, {64 * kKiB, 0}, {4 * kMiB, 0}, {64 * kKiB, 0}}, 0, {1}},
        {"one of unknown size ends it", {{64 * kKiB, 0}, {0, 0}, {64 * kKiB, 0}}, 0, {}},
        {"one with bytes on disk is passed", {{64 * kKiB, 0}, {64 * kKiB, 10}, {64 * kKiB, 0}}, 0, {2}},
        {"from the current one on", {{64 * kKiB, 0}, {64 * kKiB, 0}, {64 * kKiB, 0}}, 1, {2}},
        {"at most this many files", std::vector<File>(40, File{kKiB, 0}), 0,
         {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16}},
        {"at most this many bytes", std::vector<File>(20, File{kMiB + kMiB / 2, 0}), 0,
         {1, 2, 3, 4, 5, 6, 7, 8, 9, 10}},
        {"just below the split size", {{2 * kMiB - 1, 0}, {2 * kMiB - 1, 0}}, 0, {1}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        DownloadItemList items;
        for (size_t i = 0; i < c.files.size(); ++i)
            items.push_back(std::make_shared<DownloadItem>("g", "id", "/tmp/none", "http://h/" + std::to_string(i),
                                                           c.files[i].size, c.files[i].downloaded));
        FetchAheadQueue queue;
        std::vector<DownloadItem*> ahead;
        std::vector<size_t> picked;
        // Nothing leaves ahead here, so the limits are met as if no fetch ever finished: ten files
        // of 1.5 MiB make 15 MiB, and an eleventh, making 16.5 MiB, is not handed out.
        while (DownloadItem* next = queue.Next(items, c.current, ahead)) {
            ahead.push_back(next);
            // All items share one id, so the pointer is what tells which index was picked.
            for (size_t i = 0; i < items.size(); ++i)
                if (items[i].get() == next) picked.push_back(i);
        }
        EXPECT_EQ(picked, c.picked);
    }
}

TEST(FetchAheadQueueTest, GoesOnWhereItStoppedAndEndsWhenStopped) {
    DownloadItemList items;
    for (int i = 0; i < 4; ++i)
        items.push_back(
            std::make_shared<DownloadItem>("g", "id", "/tmp/none", "http://h/" + std::to_string(i), 64 * kKiB, 0));
    FetchAheadQueue queue;
    std::vector<DownloadItem*> ahead;
    ASSERT_EQ(queue.Next(items, 0, ahead), items[1].get());
    // Its turn came: the next is the one after it, not it again.
    ASSERT_EQ(queue.Next(items, 1, ahead), items[2].get());
    // The last item is still small and not yet handed out, so the null below comes from the stop,
    // not from the list's end.
    queue.Stop();
    EXPECT_EQ(queue.Next(items, 2, ahead), nullptr);
}

}  // namespace
