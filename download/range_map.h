#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <utility>
#include <vector>

// The byte ranges of a file that are on disk and counted, as half-open
// [start, end) intervals kept merged. Its text form is what the range file
// beside a download holds, so a file fetched over several connections
// continues after a crash from every range it had, not just its first.
class RangeMap {
public:
    using Range = std::pair<uint64_t, uint64_t>;  // [first, second)

    void Add(uint64_t start, uint64_t end);
    // Forgets [start, end): those bytes are no longer counted.
    void Remove(uint64_t start, uint64_t end);
    void Clear() {
        ranges.clear();
        total = 0;
    }

    // Bytes counted from offset 0 without a gap.
    uint64_t Prefix() const;
    uint64_t Total() const { return total; }
    // The ranges of [0, size) that are not counted, in order.
    std::vector<Range> Gaps(uint64_t size) const;
    bool Contains(uint64_t start, uint64_t end) const;
    // True when nothing lies past the prefix: an appended file says it all.
    bool IsPrefixOnly() const { return ranges.size() <= 1 && (ranges.empty() || ranges.begin()->first == 0); }
    uint64_t End() const { return ranges.empty() ? 0 : ranges.rbegin()->second; }
    // The counted ranges, in order.
    std::vector<Range> Ranges() const { return std::vector<Range>(ranges.begin(), ranges.end()); }

    // "<size>\n" then "<start> <end>\n" per range.
    std::string ToText(uint64_t size) const;
    // Answers false (and leaves the map empty) for text that is not a map
    // of a file of that size: unreadable numbers, empty, overlapping or
    // unordered ranges, or ranges past the size.
    bool FromText(const std::string& text, uint64_t size);

private:
    std::map<uint64_t, uint64_t> ranges;  // start -> end
    uint64_t total = 0;
};
