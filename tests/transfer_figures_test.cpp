#include "download/transfer_figures.h"
#include "download/time_checker.h"

#include <gtest/gtest.h>
#include <wx/stopwatch.h>
#include <wx/utils.h>

#include <cstdint>

namespace {

TEST(TransferFiguresTest, PercentAndRemainingTime) {
    struct Case {
        const char* name;
        uint64_t totalSize, totalDone, speed;
        int percent;
        uint64_t remainingMillis;
    } const cases[] = {
        {"nothing known", 0, 0, 0, 0, 0},
        {"no size but bytes and speed", 0, 500, 100, 0, 0},
        {"no speed yet", 1000, 0, 0, 0, 0},
        {"paused halfway", 1000, 500, 0, 50, 0},
        {"one third", 3, 1, 7, 33, 285},  // 2000 / 7 truncated
        {"just below the end reads 99", 10000, 9999, 1, 99, 1000},
        {"done", 4096, 4096, 1024, 100, 0},
        {"beyond the total", 1000, 2000, 10, 200, 0},
        {"large sizes", uint64_t(1) << 40, uint64_t(1) << 39, uint64_t(1) << 20, 50, 524288000},
        {"millisecond truncation", 1000, 1, 3, 0, 333000},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TransferFigures figures;
        figures.totalSize = c.totalSize;
        figures.totalDone = c.totalDone;
        figures.speed = c.speed;
        EXPECT_EQ(figures.Percent(), c.percent);
        EXPECT_EQ(figures.RemainingMillis(), c.remainingMillis);
    }
}

// Sleeps are loose on a busy machine, so each answer is checked against a
// stopwatch started before the checker: below 200 ms on ours, the checker
// (started later) must still say no.
TEST(TimeCheckerTest, AnswersOncePerInterval) {
    wxStopWatch outer;
    TimeChecker checker(200);
    EXPECT_EQ(checker.GetInterval(), 200);

    wxMilliSleep(150);
    const long early = outer.Time();
    const bool earlyAnswer = checker.IsElapsed();
    if (early < 200) {
        EXPECT_FALSE(earlyAnswer);
    }

    while (outer.Time() < 210) wxMilliSleep(5);
    // Started before the answer that restarts the checker, so it bounds the
    // next interval from below.
    wxStopWatch since;
    const bool answer = checker.IsElapsed();
    if (!earlyAnswer) {
        EXPECT_TRUE(answer);
    }
    if (answer) {
        EXPECT_FALSE(checker.IsElapsed());
        while (!checker.IsElapsed()) wxMilliSleep(5);
        EXPECT_GE(since.Time(), 200);
    }
}

}  // namespace
