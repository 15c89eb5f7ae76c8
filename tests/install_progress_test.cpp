// One figure for an install that extracts beside the download: both jobs
// counted together, and never the end before every entry is in place.

#include "window/install_progress.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <functional>

namespace {

// The total is the download's total plus the larger of the expected size and the extraction's own
// total. With 300 expected, an extraction total of 350 gives 100 + 350 = 450, while one of 80
// leaves 100 + 300 = 400.
TEST(InstallProgress, CountsBothJobsAndReadsFullOnlyAtTheEnd) {
    struct Case {
        const char* name;
        // Goes to Start before the steps run; with 0, the total is the download's alone until the
        // extraction reports.
        uint64_t expected;
        std::function<void(InstallProgress&)> steps;
        uint64_t done, total;
    } const cases[] = {
        {"nothing yet", 0, [](InstallProgress&) {}, 0, 0},
        {"the size worker's figure stands before the extraction reports", 300,
         [](InstallProgress& p) { p.Download(50, 100); }, 50, 400},
        {"the extraction's own total once larger", 300,
         [](InstallProgress& p) {
             p.Download(100, 100);
             p.Extraction(120, 350);
         },
         220, 450},
        {"a first archive's smaller total does not shrink the job", 300,
         [](InstallProgress& p) {
             p.Download(60, 100);
             p.Extraction(40, 80);
         },
         100, 400},
        {"the download's last byte before any extraction figure is not the end", 0,
         [](InstallProgress& p) { p.Download(100, 100); }, 99, 100},
        {"every figure at its total is not the end without Finished", 300,
         [](InstallProgress& p) {
             // Both jobs add up to 400 of 400, but done is held one short, at 399, until Finished
             // is called.
             p.Download(100, 100);
             p.Extraction(300, 300);
         },
         399, 400},
        {"a file grown on the server counts at its total", 300,
         [](InstallProgress& p) {
             // Bytes beyond the download's total are not counted: 130 of 100 counts as 100, and 10
             // extracted make 110.
             p.Download(130, 100);
             p.Extraction(10, 300);
         },
         110, 400},
        {"finished is full", 300,
         [](InstallProgress& p) {
             p.Download(100, 100);
             p.Extraction(280, 300);
             // Fills the figure although the extraction stopped at 280: 400, not 380.
             p.Finished();
         },
         400, 400},
        {"a new run forgets the last", 300,
         [](InstallProgress& p) {
             p.Download(100, 100);
             p.Finished();
             // Replaces the 300 given by the loop and clears the finished state, so the total
             // becomes 20 + 50.
             p.Start(50);
             p.Download(10, 20);
         },
         10, 70},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        InstallProgress progress;
        progress.Start(c.expected);
        c.steps(progress);
        EXPECT_EQ(progress.Whole().done, c.done);
        EXPECT_EQ(progress.Whole().total, c.total);
    }
}

}  // namespace
