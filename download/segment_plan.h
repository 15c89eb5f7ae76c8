#pragma once

#include "download/range_map.h"

#include <cstdint>
#include <map>
#include <vector>

// The ranges of the run's files that connections are fetching, keyed by
// connection id: which range a new connection takes (the first one nobody
// fetches and nothing counts, else the back half of the largest one left),
// and where a failed connection's rest goes. Knows no handle and no thread.
class SegmentPlan {
public:
    // A connection's range of one file: [start, asked) was asked for, the
    // bytes before pos are written, the transfer stops at end (which moves
    // back when the rest of its range is handed to another connection).
    struct Segment {
        const void* file = nullptr;
        uint64_t start = 0;
        uint64_t pos = 0;
        uint64_t end = 0;
        uint64_t asked = 0;
        // Its answer was accepted (only then may it be split).
        bool accepted = false;
        // Its transfer was ended on purpose at end.
        bool reachedEnd = false;
        uint64_t Left() const { return end > pos ? end - pos : 0; }
    };
    // A range for a new connection: [start, end) of the file, cut off the
    // end of connection `from` (0 for a free range).
    struct Pick {
        int from = 0;
        uint64_t start = 0;
        uint64_t end = 0;
    };

    void Add(int id, const void* file, uint64_t start, uint64_t end);
    void Remove(int id);
    Segment& At(int id) { return segments.at(id); }
    const Segment& At(int id) const { return segments.at(id); }
    size_t CountOf(const void* file) const;

    // The first range of the file's gaps (its uncounted ranges, in order)
    // that no connection fetches; false when every gap is taken.
    bool FreeRange(const void* file, const std::vector<RangeMap::Range>& gaps, Pick& pick) const;
    // The back half of the accepted range still running with the most
    // left, when that is at least twice minSplit; with piece, only its last
    // piece bytes, at most a quarter and at least minSplit (a trial
    // connection takes the file's tail, so the one it came from runs on
    // nearly to the end). Nothing is changed (see Cut).
    bool Largest(const void* file, uint64_t minSplit, Pick& pick, uint64_t piece = 0) const;
    // Ends the connection the pick came from at the pick's start.
    void Cut(const Pick& pick);
    // A connection that ends before its end: its rest goes back to the
    // connection that stopped right before it, when that one asked for it
    // too. Answers that connection's id, 0 when none takes it.
    int GiveBack(int id);

private:
    std::map<int, Segment> segments;
};
