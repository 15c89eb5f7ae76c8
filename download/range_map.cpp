/*
 * Keeps a set of byte ranges [start, end) as a map from start to end, with their summed length in
 * total. Add merges whatever touches, so stored ranges stay sorted and at least one byte apart,
 * which the lookups rely on. ToText and FromText carry the set through text, tied to one size.
 */
#include "download/range_map.h"

#include <sstream>

void RangeMap::Add(uint64_t start, uint64_t end) {
    if (start >= end) return;
    // Swallow every range that touches or overlaps [start, end).
    auto it = ranges.upper_bound(start);
    if (it != ranges.begin()) {
        auto before = std::prev(it);
        // A range ending exactly at start is taken too: with [0, 10) stored, Add(10, 20) leaves
        // the single range [0, 20).
        if (before->second >= start) it = before;
    }
    while (it != ranges.end() && it->first <= end) {
        if (it->first < start) start = it->first;
        if (it->second > end) end = it->second;
        total -= it->second - it->first;
        it = ranges.erase(it);
    }
    ranges.emplace(start, end);
    total += end - start;
}

void RangeMap::Remove(uint64_t start, uint64_t end) {
    if (start >= end) return;
    auto it = ranges.upper_bound(start);
    // The range before start may reach past it; if not, the loop steps over it.
    if (it != ranges.begin()) --it;
    while (it != ranges.end() && it->first < end) {
        const uint64_t first = it->first;
        const uint64_t last = it->second;
        if (last <= start) {
            ++it;
            continue;
        }
        total -= last - first;
        it = ranges.erase(it);
        // What sticks out on either side goes back: removing [4, 6) from [0, 10) leaves [0, 4) and
        // [6, 10), and total falls from 10 to 8.
        if (first < start) {
            ranges.emplace(first, start);
            total += start - first;
        }
        if (last > end) {
            ranges.emplace(end, last);
            total += last - end;
        }
    }
}

uint64_t RangeMap::Prefix() const {
    if (ranges.empty() || ranges.begin()->first != 0) return 0;
    return ranges.begin()->second;
}

std::vector<RangeMap::Range> RangeMap::Gaps(uint64_t size) const {
    std::vector<Range> gaps;
    uint64_t at = 0;
    for (const auto& range : ranges) {
        if (range.first >= size) break;
        if (range.first > at) gaps.emplace_back(at, range.first);
        if (range.second > at) at = range.second;
    }
    if (at < size) gaps.emplace_back(at, size);
    return gaps;
}

bool RangeMap::Contains(uint64_t start, uint64_t end) const {
    if (start >= end) return true;
    auto it = ranges.upper_bound(start);
    if (it == ranges.begin()) return false;
    --it;
    // One range must cover it all, since stored ranges never touch.
    return it->first <= start && it->second >= end;
}

std::string RangeMap::ToText(uint64_t size) const {
    std::ostringstream out;
    out << size << '\n';
    for (const auto& range : ranges) out << range.first << ' ' << range.second << '\n';
    return out.str();
}

namespace {
bool ReadNumber(std::istringstream& in, uint64_t& value) {
    std::string word;
    if (!(in >> word) || word.empty() || word.size() > 20) return false;
    value = 0;
    for (char c : word) {
        if (c < '0' || c > '9') return false;
        const uint64_t next = value * 10 + static_cast<uint64_t>(c - '0');
        // A wrapped result no longer divides back to value; 20 digits can exceed 64 bits.
        if (next / 10 != value) return false;  // overflow
        value = next;
    }
    return true;
}
}  // namespace

bool RangeMap::FromText(const std::string& text, uint64_t size) {
    Clear();
    std::istringstream in(text);
    uint64_t listedSize = 0;
    if (!ReadNumber(in, listedSize) || listedSize != size) return false;
    uint64_t last = 0;
    bool first = true;
    for (;;) {
        in >> std::ws;
        if (in.eof()) break;
        uint64_t start = 0;
        uint64_t end = 0;
        // A start equal to last is refused as well, since ToText never writes touching ranges. One
        // bad pair empties the map, so no partial set is kept.
        if (!ReadNumber(in, start) || !ReadNumber(in, end) || start >= end || end > size ||
            (!first && start <= last)) {
            Clear();
            return false;
        }
        Add(start, end);
        last = end;
        first = false;
    }
    return true;
}
