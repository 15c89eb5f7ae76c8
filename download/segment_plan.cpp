/*
 * Keeps which byte ranges of which files the connections are fetching, by connection id, each
 * range running up to but not including its end. New work comes from FreeRange, where a gap is
 * uncovered, or from Largest, which picks the tail of a running range that Cut then takes off. Id
 * 0 stands for no connection in Pick and in GiveBack's answer. GiveBack needs the failed range
 * still present, so it comes before Remove.
 */
#include "download/segment_plan.h"

#include <algorithm>

void SegmentPlan::Add(int id, const void* file, uint64_t start, uint64_t end) {
    Segment segment;
    segment.file = file;
    segment.start = segment.pos = start;
    // `asked` keeps the end first set when Cut lowers `end`; GiveBack relies on the difference.
    segment.end = segment.asked = end;
    segments[id] = segment;
}

void SegmentPlan::Remove(int id) { segments.erase(id); }

size_t SegmentPlan::CountOf(const void* file) const {
    size_t count = 0;
    for (const auto& each : segments) count += each.second.file == file ? 1 : 0;
    return count;
}

bool SegmentPlan::FreeRange(const void* file, const std::vector<RangeMap::Range>& gaps, Pick& pick) const {
    for (const RangeMap::Range& gap : gaps) {
        uint64_t at = gap.first;
        // Walk the gap past the ranges connections are fetching.
        bool moved = true;
        // Segments come in order of id, not position, so one pass may not do. With id 1 at 50-100
        // and id 2 at 0-50, the first pass reaches 50 and the second 100.
        while (moved && at < gap.second) {
            moved = false;
            for (const auto& each : segments) {
                const Segment& s = each.second;
                if (s.file == file && s.pos <= at && at < s.end) {
                    at = s.end;
                    moved = true;
                }
            }
        }
        if (at >= gap.second) continue;
        uint64_t until = gap.second;
        for (const auto& each : segments) {
            const Segment& s = each.second;
            if (s.file == file && s.pos > at && s.pos < until) until = s.pos;
        }
        pick = Pick{0, at, until};
        return true;
    }
    return false;
}

bool SegmentPlan::Largest(const void* file, uint64_t minSplit, Pick& pick, uint64_t piece) const {
    const Segment* largest = nullptr;
    int from = 0;
    for (const auto& each : segments) {
        const Segment& s = each.second;
        if (s.file == file && s.accepted && !s.reachedEnd && (!largest || s.Left() > largest->Left())) {
            largest = &s;
            from = each.first;
        }
    }
    // Both parts keep at least minSplit. With 800 left, a minSplit of 100 and a piece of 150, the
    // trial takes 150; without a piece, 400.
    if (!largest || largest->Left() < 2 * minSplit) return false;
    uint64_t take = largest->Left() / 2;
    // A trial's piece: at most a quarter, so that the range it came from
    // runs on for most of what it had.
    if (piece > 0) take = std::max(minSplit, std::min(largest->Left() / 4, piece));
    pick = Pick{from, largest->end - take, largest->end};
    return true;
}

void SegmentPlan::Cut(const Pick& pick) {
    if (pick.from != 0) segments.at(pick.from).end = pick.start;
}

int SegmentPlan::GiveBack(int id) {
    const Segment& failed = segments.at(id);
    if (failed.Left() == 0) return 0;
    for (auto& each : segments) {
        Segment& other = each.second;
        // The neighbour must stop exactly where the failed range stands and have asked far enough
        // to run on. One that asked for 0-1000 and was cut at 500 takes back 500-1000 if nothing
        // of that had come.
        if (each.first != id && other.file == failed.file && !other.reachedEnd && other.end == failed.pos &&
            other.asked >= failed.end) {
            other.end = failed.end;
            return each.first;
        }
    }
    return 0;
}
