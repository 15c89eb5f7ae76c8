// RunFigures: the run's totals as files become current, are fetched ahead
// or passed, and the speed a status shows.

#include "download/run_figures.h"

#include <gtest/gtest.h>

namespace {

DownloadItemList Items(const std::vector<std::pair<uint64_t, uint64_t>>& sizes) {
    DownloadItemList items;
    for (size_t i = 0; i < sizes.size(); ++i)
        items.push_back(std::make_shared<DownloadItem>("g", "id", "/tmp/none", "http://h/" + std::to_string(i),
                                                       sizes[i].first, sizes[i].second));
    return items;
}

TEST(RunFiguresTest, TotalsFollowTheCurrentAndTheFilesAhead) {
    const DownloadItemList items = Items({{100, 40}, {50, 0}, {30, 30}, {20, 0}});
    RunFigures figures(items);
    EXPECT_EQ(figures.Current(), items[0].get());
    TransferFigures status = figures.Make(0);
    EXPECT_EQ(status.totalSize, 200u);
    EXPECT_EQ(status.totalDone, 70u);
    EXPECT_EQ(status.fileDone, 40u);

    figures.AddAhead(items[1].get());
    figures.AddAhead(items[3].get());
    EXPECT_EQ(figures.Ahead().size(), 2u);
    // Already current: nothing changes.
    EXPECT_FALSE(figures.SetCurrent(items[0].get()));
    EXPECT_TRUE(figures.SetCurrent(items[1].get())) << "it had been fetched ahead";
    EXPECT_EQ(figures.Ahead().size(), 1u);
    EXPECT_FALSE(figures.SetCurrent(items[2].get()));
    EXPECT_TRUE(figures.SetCurrent(items[3].get()));
    status = figures.Make(7);
    EXPECT_EQ(status.totalDone, 70u);
    EXPECT_EQ(status.fileSize, 20u);
    EXPECT_EQ(status.speed, 7u);
    EXPECT_TRUE(figures.Ahead().empty());
}

TEST(RunFiguresTest, AFinishedFileCarriesASpeedOfItsOwn) {
    struct Case {
        const char* name;
        uint64_t reading;          // the last reading while transfers ran; 0 for none
        bool readingWasCurrents;   // taken while the finished file moved
        uint64_t transfer;         // its own transfers' best speed; 0 for none
        uint64_t shown;
    } cases[] = {
        {"its own reading", 500, true, 900, 500},
        {"done before a reading of its own", 500, false, 900, 900},
        {"no transfer of its own either", 500, false, 0, 500},
        {"nothing read yet", 0, false, 300, 300},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const DownloadItemList items = Items({{10, 0}, {10, 0}});
        RunFigures figures(items);
        if (c.reading) figures.Reading(c.reading, true, c.readingWasCurrents);
        if (c.transfer) figures.TransferEnded(items[0].get(), c.transfer);
        EXPECT_EQ(figures.FinishedFileSpeed(*items[0]), c.shown);
        // With no transfer running, statuses keep the last speed shown.
        EXPECT_EQ(figures.Reading(0, false, false), c.shown);
    }
}

}  // namespace
