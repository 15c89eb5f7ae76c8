// Which source a new range goes to: spread over the sources, more to the
// faster ones by measured rate, none to a resting one; a fault rests a
// source for a growing time, a success forgets its faults; a busy answer on
// one of several ranges of a source holds it at the others for a while.

#include "download/source_selector.h"

#include <gtest/gtest.h>

#include <chrono>
#include <optional>
#include <string>
#include <vector>

namespace {

using Clock = SourceSelector::Clock;
using Fault = SourceSelector::Fault;
using std::chrono::milliseconds;
using std::chrono::seconds;

const Clock::time_point kStart{};

SourceSelector Three() { return SourceSelector({"http://a/f", "http://b/f", "http://c/f"}); }

// Runs ranges on the sources for `window`, each bringing `rates[s]` bytes
// per second per range in flight, in ten steps.
void Flow(SourceSelector& selector, const std::vector<double>& rates, Clock::time_point& now,
          Clock::duration window = seconds(2)) {
    for (int step = 0; step < 10; ++step) {
        now += window / 10;
        for (size_t s = 0; s < rates.size(); ++s) {
            const double step_seconds = std::chrono::duration<double>(window / 10).count();
            selector.Received(s, static_cast<uint64_t>(rates[s] * selector.InFlight(s) * step_seconds), now);
        }
    }
}

// Opens n ranges where Pick says; answers how many went to each source.
std::vector<int> PickMany(SourceSelector& selector, int n, Clock::time_point now) {
    std::vector<int> counts(selector.Count());
    for (int i = 0; i < n; ++i) {
        const std::optional<size_t> source = selector.Pick(now);
        if (!source) break;
        selector.Opened(*source, now);
        ++counts[*source];
    }
    return counts;
}

TEST(SourceSelector, SpreadsRangesByMeasuredRate) {
    struct Case {
        const char* name;
        std::vector<double> perRange;  // bytes/s each range of a source brings
        std::vector<int> opened;       // ranges per source after measuring
    } cases[] = {
        // Before any measure: one range each, then evenly.
        {"equal sources", {1e6, 1e6, 1e6}, {3, 3, 3}},
        // Rate / (in flight + 1), ties to the earlier source.
        {"one twice as fast", {2e6, 1e6, 1e6}, {5, 2, 2}},
        {"the first much slower", {1e5, 4e6, 4e6}, {1, 4, 4}},
        {"one brings nothing", {1e6, 0, 1e6}, {4, 1, 4}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        SourceSelector selector = Three();
        Clock::time_point now = kStart;
        // Each source is tried once before any gets a second range.
        EXPECT_EQ(PickMany(selector, 3, now), (std::vector<int>{1, 1, 1}));
        Flow(selector, c.perRange, now);
        for (size_t s = 0; s < 3; ++s)
            EXPECT_NEAR(selector.Rate(s), c.perRange[s], c.perRange[s] * 0.05 + 1) << "source " << s;
        std::vector<int> total = PickMany(selector, 6, now);
        for (size_t s = 0; s < 3; ++s) total[s] += 1;
        EXPECT_EQ(total, c.opened);
    }
}

TEST(SourceSelector, TiesGoToTheFirstUrl) {
    SourceSelector selector = Three();
    EXPECT_EQ(selector.Pick(kStart), std::optional<size_t>(0));
    EXPECT_EQ(selector.ForSizeQuery(kStart), 0u);
}

// A fault rests the source: 5 s, 10 s, 20 s ... 5 min, measured again when
// it comes back; a success in between starts the waits over.
TEST(SourceSelector, AFaultRestsTheSourceForAGrowingTime) {
    SourceSelector selector({"http://a/f", "http://b/f"});
    struct Case {
        const char* name;
        Fault fault;
        bool succeededBefore;
        int restSeconds;
        const char* line;
    } cases[] = {
        {"first fault", Fault::Stalled, false, 5, "Source left for 5 s (it stalled) : http://b/f"},
        {"second", Fault::Failed, false, 10, "Source left for 10 s (its transfer failed) : http://b/f"},
        {"third", Fault::OtherTotal, false, 20, "Source left for 20 s (it answered another file size) : http://b/f"},
        {"after a success", Fault::BadBlock, true, 5, "Source left for 5 s (it served a bad block) : http://b/f"},
        {"4th", Fault::Failed, false, 10, nullptr},
        {"5th", Fault::Failed, false, 20, nullptr},
        {"6th", Fault::Failed, false, 40, nullptr},
        {"7th", Fault::Failed, false, 80, nullptr},
        {"8th", Fault::Failed, false, 160, nullptr},
        {"9th", Fault::Failed, false, 300, nullptr},
        {"never longer", Fault::Failed, false, 300, nullptr},
    };
    Clock::time_point now = kStart;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        if (c.succeededBefore) selector.Succeeded(1);
        const std::string line = selector.Drop(1, c.fault, now);
        if (c.line) {
            EXPECT_EQ(line, c.line);
        }
        EXPECT_FALSE(line.empty());
        // While it rests: nothing new goes there, a second fault is not
        // logged again, and the size query goes elsewhere.
        EXPECT_EQ(selector.Drop(1, Fault::Failed, now + milliseconds(1)), "");
        EXPECT_TRUE(selector.IsResting(1, now + seconds(c.restSeconds) - milliseconds(1)));
        EXPECT_EQ(selector.NextReturn(now), std::optional<Clock::time_point>(now + seconds(c.restSeconds)));
        EXPECT_EQ(PickMany(selector, 3, now), (std::vector<int>{3, 0}));
        for (int i = 0; i < 3; ++i) selector.Closed(0);
        now += seconds(c.restSeconds);
        EXPECT_FALSE(selector.IsResting(1, now));
        EXPECT_EQ(selector.NextReturn(now), std::nullopt);
        // Back, unmeasured: it gets the next range, to be measured.
        EXPECT_EQ(selector.Pick(now), std::optional<size_t>(1));
    }
}

TEST(SourceSelector, WhenEverySourceRestsNothingIsPicked) {
    SourceSelector selector({"http://a/f", "http://b/f"});
    Clock::time_point now = kStart;
    EXPECT_FALSE(selector.Drop(0, Fault::Failed, now).empty());
    now += seconds(1);
    EXPECT_FALSE(selector.Drop(1, Fault::Stalled, now).empty());
    EXPECT_EQ(selector.Pick(now), std::nullopt);
    EXPECT_EQ(selector.NextReturn(now), std::optional<Clock::time_point>(kStart + seconds(5)));
    // A size query may go to any source: the one back first.
    EXPECT_EQ(selector.ForSizeQuery(now), 0u);
    EXPECT_EQ(selector.Pick(kStart + seconds(5)), std::optional<size_t>(0));
}

// A source that stops bringing bytes is measured down while its ranges
// run, so new ranges go to the others even before it is dropped.
TEST(SourceSelector, ASourceThatSlowsDownGetsFewerRanges) {
    SourceSelector selector({"http://a/f", "http://b/f"});
    Clock::time_point now = kStart;
    PickMany(selector, 2, now);
    Flow(selector, {1e6, 1e6}, now);
    for (int i = 0; i < 5; ++i) Flow(selector, {1e6, 0}, now);
    EXPECT_LT(selector.Rate(1), 0.05e6);
    EXPECT_EQ(PickMany(selector, 4, now), (std::vector<int>{4, 0}));
}

// 429 and 503 where the source's other ranges get through: a limit of its
// connections, met by taking fewer there; anything else, or a busy answer
// to its only range, is the source's fault.
TEST(SourceSelector, ABusyAnswerBesideOtherRangesIsALimitNotAFault) {
    struct Case {
        const char* name;
        long status;
        int inFlight;  // the source's ranges, the busy one among them
        bool fewer;
    } cases[] = {
        {"503 beside two", 503, 3, true},
        {"429 beside one", 429, 2, true},
        {"503 alone", 503, 1, false},
        {"429 alone", 429, 1, false},
        {"500 beside two", 500, 3, false},
        {"404 beside two", 404, 3, false},
        {"no answer beside two", 0, 3, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        SourceSelector selector({"http://a/f", "http://b/f"});
        for (int i = 0; i < c.inFlight; ++i) selector.Opened(1, kStart);
        EXPECT_EQ(selector.TakesFewer(1, c.status), c.fewer);
        EXPECT_FALSE(selector.TakesFewer(0, c.status)) << "the other source runs nothing";
    }
}

// Held at the ranges it still runs until the wait is over: it takes a new
// one only as one of those ends, and a third again after the wait.
TEST(SourceSelector, ASourceTakingFewerStaysUsableUpToItsCount) {
    SourceSelector selector({"http://a/f", "http://b/f"});
    Clock::time_point now = kStart;
    for (int i = 0; i < 3; ++i) selector.Opened(1, now);
    ASSERT_TRUE(selector.TakesFewer(1, 503));
    selector.Closed(1);
    EXPECT_EQ(selector.Lower(1, seconds(4), now), "Source takes 2 connections for now, more in 4 s : http://b/f");
    EXPECT_FALSE(selector.IsResting(1, now)) << "not left";
    EXPECT_TRUE(selector.IsFull(1, now));
    EXPECT_EQ(PickMany(selector, 3, now), (std::vector<int>{3, 0})) << "none beyond its count";
    EXPECT_TRUE(selector.CanTakeMore(now)) << "the first URL has room";
    // One of its ranges ends: it takes the next one again.
    selector.Closed(1);
    EXPECT_FALSE(selector.IsFull(1, now));
    EXPECT_EQ(selector.Pick(now), std::optional<size_t>(1));
    selector.Opened(1, now);
    EXPECT_TRUE(selector.IsFull(1, now));
    // The wait is over: a third is tried again.
    now = kStart + seconds(4);
    EXPECT_FALSE(selector.IsFull(1, now));
    EXPECT_TRUE(selector.CanTakeMore(now));
}

// Where every source that does not rest is full, a new range would only be
// answered busy; while every source rests, one may still go (to the one
// back soonest), as before.
TEST(SourceSelector, NoNewRangeWhileEveryAwakeSourceIsFull) {
    struct Case {
        const char* name;
        bool firstRests;
        bool firstFull;
        bool secondRests;
        bool secondFull;
        bool more;
    } cases[] = {
        {"both full", false, true, false, true, false},
        {"one full, the other rests", true, false, false, true, false},
        {"one full, the other has room", false, false, false, true, true},
        {"both rest", true, false, true, false, true},
        {"a full one left since", false, true, true, true, false},
        {"nothing held", false, false, false, false, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        SourceSelector selector({"http://a/f", "http://b/f"});
        const bool full[] = {c.firstFull, c.secondFull};
        const bool rests[] = {c.firstRests, c.secondRests};
        for (size_t s = 0; s < 2; ++s) {
            if (full[s]) {
                selector.Opened(s, kStart);
                selector.Opened(s, kStart);
                selector.Closed(s);
                selector.Lower(s, seconds(10), kStart);
            }
            if (rests[s]) selector.Drop(s, Fault::Failed, kStart);
        }
        EXPECT_EQ(selector.CanTakeMore(kStart + seconds(1)), c.more);
        // The count lasts for its wait only.
        EXPECT_TRUE(selector.CanTakeMore(kStart + seconds(10)) || (c.firstRests && c.secondRests));
    }
}

TEST(SourceSelector, KeepsAtMostItsLimitOfSources) {
    std::vector<std::string> urls;
    for (size_t i = 0; i < SourceSelector::kMaxSources + 3; ++i) urls.push_back("http://m" + std::to_string(i) + "/f");
    SourceSelector selector(urls);
    EXPECT_EQ(selector.Count(), SourceSelector::kMaxSources);
    EXPECT_EQ(selector.Url(0), "http://m0/f");
}

}  // namespace
