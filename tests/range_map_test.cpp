#include "download/range_map.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

namespace {

using Ranges = std::vector<RangeMap::Range>;

// The ranges of a map, read back through its gaps.
Ranges Counted(const RangeMap& map, uint64_t size) {
    Ranges counted;
    uint64_t at = 0;
    for (const RangeMap::Range& gap : map.Gaps(size)) {
        if (gap.first > at) counted.push_back({at, gap.first});
        at = gap.second;
    }
    if (at < size) counted.push_back({at, size});
    return counted;
}

// The range file beside a download is read after a crash: anything that is
// not a map of a file of this size is refused whole and leaves the map
// empty, whatever it held before, so that the download starts over rather
// than count bytes it never wrote.
TEST(RangeMapFromText, RefusesWhatIsNotAMapOfTheFile) {
    struct Case {
        const char* name;
        std::string text;
        uint64_t size;
    } const cases[] = {
        {"empty text", "", 100},
        {"blanks only", " \n\n", 100},
        {"another size", "200\n0 10\n", 100},
        {"size not a number", "abc\n", 100},
        {"negative size", "-100\n", 100},
        {"signed size", "+100\n", 100},
        {"hexadecimal size", "0x64\n", 100},
        {"size with trailing letters", "100kB\n", 100},
        {"size past 64 bits wraps to the size asked", "18446744073709551616\n", 0},
        {"size of 21 digits", "000000000000000000100\n", 100},
        {"start without end", "100\n0\n", 100},
        {"end not a number", "100\n0 5x\n", 100},
        {"a third number", "100\n0 10 20\n", 100},
        {"empty range", "100\n10 10\n", 100},
        {"reversed range", "100\n20 10\n", 100},
        {"range past the size", "100\n0 101\n", 100},
        {"end past 64 bits", "100\n0 18446744073709551617\n", 100},
        {"overlapping ranges", "100\n0 50\n40 60\n", 100},
        {"unordered ranges", "100\n50 60\n0 10\n", 100},
        {"touching ranges, never written unmerged", "100\n0 50\n50 60\n", 100},
        {"good ranges then a bad one", "100\n0 10\n20 30\n30 200\n", 100},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        RangeMap map;
        map.Add(0, 5);  // what an earlier read left
        EXPECT_FALSE(map.FromText(c.text, c.size));
        EXPECT_EQ(map.Total(), 0u);
        EXPECT_EQ(map.End(), 0u);
        EXPECT_TRUE(Counted(map, c.size).empty());
    }
}

TEST(RangeMapFromText, ReadsWhatToTextWritesAndLooseBlanks) {
    struct Case {
        const char* name;
        std::string text;
        uint64_t size;
        Ranges ranges;
    } const cases[] = {
        {"nothing counted", "100\n", 100, {}},
        {"a prefix", "100\n0 40\n", 100, {{0, 40}}},
        {"ranges with gaps", "100\n0 10\n20 30\n90 100\n", 100, {{0, 10}, {20, 30}, {90, 100}}},
        {"the whole file", "100\n0 100\n", 100, {{0, 100}}},
        {"blanks and no last newline", "  100 \r\n 20\t30", 100, {{20, 30}}},
        {"the largest size", "18446744073709551615\n1 18446744073709551615\n", UINT64_MAX, {{1, UINT64_MAX}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        RangeMap map;
        ASSERT_TRUE(map.FromText(c.text, c.size));
        EXPECT_EQ(Counted(map, c.size), c.ranges);
        uint64_t total = 0;
        for (const RangeMap::Range& r : c.ranges) total += r.second - r.first;
        EXPECT_EQ(map.Total(), total);

        RangeMap again;
        ASSERT_TRUE(again.FromText(map.ToText(c.size), c.size));
        EXPECT_EQ(Counted(again, c.size), c.ranges);
    }
}

}  // namespace
