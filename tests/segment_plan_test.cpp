// SegmentPlan: which range a new connection takes (gaps and splits), and
// where a failed connection's rest goes.

#include "download/segment_plan.h"

#include <gtest/gtest.h>

#include <vector>

namespace {

// Sizes in the split cases are multiples of this, and the split test passes it to Largest as the
// smallest piece worth cutting off.
constexpr uint64_t kMiB = 1u << 20;
// Two files the plan tells apart by address.
const int kFiles[2] = {1, 2};
const void* const file = &kFiles[0];
const void* const other = &kFiles[1];

// A connection in flight for a case; asked 0: as far as its end.
struct Flight {
    // Ids start at 1 in the cases, because 0 stands for no connection in Pick::from and in the
    // result of GiveBack.
    int id;
    const void* file;
    uint64_t start;
    // What a connection still covers runs from pos to end, with end exclusive; start only shows
    // whether it has written anything yet.
    uint64_t pos;
    uint64_t end;
    bool accepted;
    uint64_t asked = 0;
    bool reachedEnd = false;
};

// Builds a plan in mid-download: Add registers each connection, then the fields that would change
// while it runs are set directly.
SegmentPlan Plan(const std::vector<Flight>& flights) {
    SegmentPlan plan;
    for (const Flight& f : flights) {
        // Add is given what was first asked for, and end is overwritten below, so a connection can
        // look already cut: asked 8 with end 4.
        plan.Add(f.id, f.file, f.start, f.asked ? f.asked : f.end);
        plan.At(f.id).pos = f.pos;
        plan.At(f.id).end = f.end;
        plan.At(f.id).accepted = f.accepted;
        plan.At(f.id).reachedEnd = f.reachedEnd;
    }
    return plan;
}

// A free range begins at the first gap byte no connection of the same file covers, and stops at
// the next connection's pos or the gap's end. With gap 0 to 100 and a connection at pos 60, the
// pick is 0 to 60, although that connection started at 50.
TEST(SegmentPlanTest, FreeRangeSkipsWhatIsInFlight) {
    struct Case {
        const char* name;
        std::vector<RangeMap::Range> gaps;
        std::vector<Flight> flights;
        bool found;
        uint64_t start;
        uint64_t end;
    } cases[] = {
        {"nothing in flight", {{0, 100}}, {}, true, 0, 100},
        {"the gap's start taken", {{10, 100}}, {{1, file, 0, 10, 40, true}}, true, 40, 100},
        {"up to the next one's position", {{0, 100}}, {{1, file, 50, 60, 100, true}}, true, 0, 60},
        {"between two", {{5, 100}}, {{1, file, 0, 5, 30, true}, {2, file, 70, 70, 100, true}}, true, 30, 70},
        {"chained ranges", {{0, 100}}, {{1, file, 0, 0, 30, true}, {2, file, 30, 30, 60, false}}, true, 60, 100},
        {"every gap taken", {{0, 50}, {60, 100}}, {{1, file, 0, 0, 50, true}, {2, file, 60, 60, 100, true}}, false,
         0, 0},
        {"the second gap", {{0, 50}, {60, 100}}, {{1, file, 0, 0, 50, true}}, true, 60, 100},
        {"another file's connection", {{0, 100}}, {{1, other, 0, 0, 100, true}}, true, 0, 100},
        {"no gap", {}, {}, false, 0, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const SegmentPlan plan = Plan(c.flights);
        SegmentPlan::Pick pick;
        ASSERT_EQ(plan.FreeRange(file, c.gaps, pick), c.found);
        if (!c.found) continue;
        // Nobody has to be cut for a free range, so the pick names no connection.
        EXPECT_EQ(pick.from, 0);
        EXPECT_EQ(pick.start, c.start);
        EXPECT_EQ(pick.end, c.end);
    }
}

// Without a piece size the rest is halved: pos 2 MiB and end 8 MiB split at 5 MiB. Both halves
// must reach the minimum, so 2 MiB less one byte is refused.
TEST(SegmentPlanTest, SplitsTheLargestRangeLeft) {
    struct Case {
        const char* name;
        std::vector<Flight> flights;
        bool found;
        int from;
        uint64_t start;
        uint64_t end;
        // 0 means halve. Otherwise the tail taken is this size, limited to a quarter of the rest
        // but never below the minimum split: 6 MiB asked of 8 MiB left gives 2 MiB, and of 2 MiB
        // left gives 1 MiB.
        uint64_t piece = 0;
    } cases[] = {
        {"one connection", {{1, file, 0, 0, 8 * kMiB, true}}, true, 1, 4 * kMiB, 8 * kMiB},
        {"a trial takes the tail", {{1, file, 0, kMiB, 64 * kMiB, true}}, true, 1, 60 * kMiB, 64 * kMiB, 4 * kMiB},
        {"a trial's piece is a split at least", {{1, file, 0, 0, 8 * kMiB, true}}, true, 1, 7 * kMiB, 8 * kMiB, 100},
        {"a trial's piece is a quarter at most", {{1, file, 0, 0, 8 * kMiB, true}}, true, 1, 6 * kMiB, 8 * kMiB, 6 * kMiB},
        {"a trial's piece of a short range", {{1, file, 0, 0, 2 * kMiB, true}}, true, 1, kMiB, 2 * kMiB, 6 * kMiB},
        {"from its position", {{1, file, 0, 2 * kMiB, 8 * kMiB, true}}, true, 1, 5 * kMiB, 8 * kMiB},
        {"the most left wins",
         {{1, file, 0, 0, 4 * kMiB, true}, {2, file, 4 * kMiB, 4 * kMiB, 10 * kMiB, true}},
         true,
         2,
         7 * kMiB,
         10 * kMiB},
        {"too little left", {{1, file, 0, 0, 2 * kMiB - 1, true}}, false, 0, 0, 0},
        {"exactly two splits", {{1, file, 0, 0, 2 * kMiB, true}}, true, 1, kMiB, 2 * kMiB},
        {"not answered yet", {{1, file, 0, 0, 8 * kMiB, false}}, false, 0, 0, 0},
        {"another file's", {{1, other, 0, 0, 8 * kMiB, true}}, false, 0, 0, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        SegmentPlan plan = Plan(c.flights);
        SegmentPlan::Pick pick;
        ASSERT_EQ(plan.Largest(file, kMiB, pick, c.piece), c.found);
        // Without a pick there is nothing to cut, so Cut is not called.
        if (!c.found) continue;
        EXPECT_EQ(pick.from, c.from);
        EXPECT_EQ(pick.start, c.start);
        EXPECT_EQ(pick.end, c.end);
        plan.Cut(pick);
        EXPECT_EQ(plan.At(c.from).end, c.start);
        // GiveBack depends on this: only a connection whose original request reaches the failed
        // range's end can take it back.
        EXPECT_EQ(plan.At(c.from).asked, c.end) << "what was asked stays";
    }
}

// The taker must be of the same file, end exactly where the failed range starts, not have reached
// its end, and have asked at least as far as the failed end. The failed one must not have moved
// from its start.
TEST(SegmentPlanTest, GivesAFailedRangeBack) {
    struct Case {
        const char* name;
        std::vector<Flight> flights;
        // Id of the connection that gets the range back, 0 for none.
        int taker;
        uint64_t takerEnd;
    } cases[] = {
        // 1 asked for [0, 8) and was cut at 4 for 2, which failed before
        // its first byte.
        {"back to the one cut for it", {{1, file, 0, 3, 4, true, 8}, {2, file, 4, 4, 8, true}}, 1, 8},
        {"it wrote some: the rest is free for another", {{1, file, 0, 3, 4, true, 8}, {2, file, 4, 5, 8, true}}, 0,
         4},
        {"nothing left to give", {{1, file, 0, 3, 4, true, 8}, {2, file, 4, 8, 8, true}}, 0, 4},
        {"the one before ended on purpose", {{1, file, 0, 4, 4, true, 8, true}, {2, file, 4, 4, 8, true}}, 0, 4},
        {"it asked for less", {{1, file, 0, 3, 4, true, 6}, {2, file, 4, 4, 8, true}}, 0, 4},
        {"not right before it", {{1, file, 0, 3, 3, true, 8}, {2, file, 4, 4, 8, true}}, 0, 3},
        {"another file's", {{1, other, 0, 3, 4, true, 8}, {2, file, 4, 4, 8, true}}, 0, 4},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        SegmentPlan plan = Plan(c.flights);
        EXPECT_EQ(plan.GiveBack(2), c.taker);
        // Checked when nobody takes the range too: a refusal must leave connection 1's end as it
        // was.
        EXPECT_EQ(plan.At(1).end, c.takerEnd);
    }
}

}  // namespace
