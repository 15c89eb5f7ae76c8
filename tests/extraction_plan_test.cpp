/*
 * Gives an ExtractionPlan lists of entry names and sizes and checks how it splits them into jobs.
 * The table test goes through the Jobs helper, which adds the entries, closes the plan and reads
 * back the entry numbers of each job, so a case is just names, sizes and the expected grouping.
 * The last test skips the helper and checks that the archive position given with an entry is found
 * again under its entry number, even where the jobs run in another order.
 */
#include "download/extraction_plan.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

namespace {

// The cases treat this size as already big: f.bin with exactly 1 MiB goes ahead of the small
// a.txt.
constexpr uint64_t kMiB = 1 << 20;

struct Named {
    std::string name;
    uint64_t size;
};

// The jobs as lists of entry numbers, in the order workers take them.
std::vector<std::vector<size_t>> Jobs(const std::vector<Named>& entries) {
    ExtractionPlan plan;
    // An entry's number is its place in the order of Add, from 0. The made-up directory position
    // starts at 1000, so it cannot be mistaken for that number.
    for (size_t i = 0; i < entries.size(); ++i) plan.Add(entries[i].name, entries[i].size, {1000 + i, i});
    plan.Close();
    std::vector<std::vector<size_t>> jobs;
    for (size_t j = 0; j < plan.JobCount(); ++j) jobs.push_back(plan.JobEntries(j));
    return jobs;
}

// Entries that meet on disk share one job in archive order, whatever else
// is around them; everything else is a job of its own, big ones first.
TEST(ExtractionPlanTest, EntriesThatMeetShareOneJobInArchiveOrder) {
    struct Case {
        const char* name;
        std::vector<Named> entries;
        // Outer order is the order of the jobs, inner order that of the entries within one job.
        std::vector<std::vector<size_t>> jobs;
    };
    // In the second case entries 1, 2 and 4 (5, 2 and 1 MiB) lead by falling size, then 0 and 3
    // follow in archive order. Where data and data/x meet, their shared job of 2 MiB comes after
    // huge.bin with 3 MiB and before small.txt.
    const Case cases[] = {
        {"nothing", {}, {}},
        {"no names meet: big ones first, largest first, then archive order",
         {{"a.txt", 10}, {"b/c.bin", 5 * kMiB}, {"d.bin", 2 * kMiB}, {"b/e.txt", 20}, {"f.bin", kMiB}},
         {{1}, {2}, {4}, {0}, {3}}},
        {"a file, then a folder of its name",
         {{"x.txt", 1}, {"same", 10}, {"y.txt", 1}, {"same/inner.txt", 10}},
         {{0}, {1, 3}, {2}}},
        {"a folder, then a file of its name",
         {{"folder/", 0}, {"other/", 0}, {"folder", 5}, {"folder/deeper/z.txt", 3}},
         {{0, 2, 3}, {1}}},
        {"the same name twice, written differently",
         {{"w\\dup.txt", 1}, {"w/other.txt", 1}, {"w/./dup.txt", 2}, {"w//dup.txt", 3}},
         {{0, 2, 3}, {1}}},
        {"a file on the path of a deeper entry",
         {{"a/b", 1}, {"a/b/c/d.txt", 1}, {"a/e.txt", 1}},
         {{0, 1}, {2}}},
        {"meeting entries together as big as a big job",
         {{"small.txt", 1}, {"data", kMiB}, {"data/x", kMiB}, {"huge.bin", 3 * kMiB}},
         {{3}, {1, 2}, {0}}},
        {"unsafe names meet nothing",
         {{"../x", 1}, {"x", 1}, {"/x", 1}, {"C:x", 1}},
         {{0}, {1}, {2}, {3}}},
        {"names equal but for case meet, as on exFAT, NTFS or a casefold folder",
         {{"Data/f00", 1}, {"other.txt", 1}, {"data/F00", 1}, {"DATA/Sub/x", 1}, {"data/sub/X", 1}},
         {{0, 2, 3, 4}, {1}}},
        {"a folder and a file that differ in case",
         {{"Tools", 1}, {"tools/run.sh", 1}, {"readme", 1}},
         {{0, 1}, {2}}},
        {"non-ASCII case and normalisation",
         {{"\xC3\x84pfel.txt", 1}, {"A\xCC\x88PFEL.TXT", 1}, {"stra\xC3\x9F" "e", 1}, {"STRASSE", 1}, {"x", 1}},
         {{0, 1, 2, 3}, {4}}},
        {"8-bit names fold their ASCII letters only",
         {{"Caf\xE9", 1}, {"CAF\xE9", 1}, {"caf\xC9", 1}},
         {{0, 1}, {2}}},
        {"names alike but not equal",
         {{"ab", 1}, {"a/b", 1}, {"a.b/c", 1}, {"abc/", 0}},
         {{0}, {1}, {2}, {3}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(Jobs(c.entries), c.jobs);
    }
}

// big.bin is added second but makes up job 0, as 4 MiB goes before 1 byte. Positions are still
// asked for by entry number, not by job number.
TEST(ExtractionPlanTest, KeepsEachEntrysPosition) {
    ExtractionPlan plan;
    plan.Add("a.txt", 1, {77, 0});
    plan.Add("big.bin", 4 * kMiB, {99, 1});
    plan.Close();
    ASSERT_EQ(plan.EntryCount(), 2u);
    ASSERT_EQ(plan.JobCount(), 2u);
    EXPECT_EQ(plan.JobEntries(0), std::vector<size_t>{1});
    EXPECT_EQ(plan.Position(1).pos_in_zip_directory, 99u);
    EXPECT_EQ(plan.Position(1).num_of_file, 1u);
    EXPECT_EQ(plan.Position(0).pos_in_zip_directory, 77u);
}

}  // namespace
