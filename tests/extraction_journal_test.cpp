#include "download/extraction_journal.h"
#include "support/temp_dir.h"

#include <gtest/gtest.h>

#include <set>
#include <string>
#include <vector>

namespace {

const char kIdentity[] = "100,100,100 http://h/a.zip.001";
const char kDirectory[] = "1a2b3c4d";
const std::string kHeader = std::string("brambleton-extraction 1 ") + kIdentity + " " + kDirectory + "\n";

// Of the entries named without a sync after them, entry 1 stands for one
// whose file on disk is not whole.
bool NotOne(size_t entry) { return entry != 1; }

// What a journal left by an earlier run counts: entries before the last
// sync are done, those after it count when their files are still good,
// and nothing cut short or after a line that cannot be read counts.
TEST(ExtractionJournalTest, ReadsWhatAnEarlierRunLeft) {
    struct Case {
        const char* name;
        std::string text;
        std::set<size_t> confirmed;
        std::vector<size_t> unconfirmed;
        std::set<size_t> deleted;
    };
    const Case cases[] = {
        {"none", "", {}, {}, {}},
        {"entries and a sync", kHeader + "e 0\ne 1\ns\ne 2\n", {0, 1}, {2}, {}},
        {"a deleted volume; the file of one after the sync is not whole", kHeader + "e 0\ns\nv 0\ne 1\ne 2\n", {0},
         {2}, {0}},
        {"a line cut by a kill", kHeader + "e 0\ns\ne 1", {0}, {}, {}},
        {"a line that cannot be read ends the reading", kHeader + "e 0\ns\nx 5\ne 1\ns\n", {0}, {}, {}},
        {"another archive's journal", "brambleton-extraction 1 100,100 http://h/a.zip.001 1a2b3c4d\ne 0\ns\nv 0\n",
         {}, {}, {}},
        {"a number too long", kHeader + "e 0\ne 1234567890123456789\ns\n", {}, {0}, {}},
        {"not whole, and nothing else after the sync", kHeader + "e 0\ns\ne 1\n", {0}, {}, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir dir;
        const std::string path = c.text.empty() ? dir.File("a.zip.journal") : dir.Write("a.zip.journal", c.text);
        EXPECT_EQ(ExtractionJournal::DeletedVolumes(path, kIdentity), c.deleted);
        ExtractionJournal journal;
        std::string problem;
        ASSERT_TRUE(journal.Open(path, kIdentity, kDirectory, NotOne, problem)) << problem;
        EXPECT_EQ(journal.Confirmed(), c.confirmed);
        EXPECT_EQ(journal.Unconfirmed(), c.unconfirmed);
        EXPECT_EQ(journal.Deleted(), c.deleted);
        EXPECT_FALSE(journal.Changed());
        // What comes next is written after the last whole line, so the
        // journal reads back as what was kept plus the new lines.
        ASSERT_TRUE(journal.Extracted(3));
        ASSERT_TRUE(journal.Confirm(dir.Path()));
        ASSERT_TRUE(journal.Deleting(2));
        ExtractionJournal again;
        ASSERT_TRUE(again.Open(path, kIdentity, kDirectory, NotOne, problem)) << problem;
        // The good ones are confirmed by the next sync with the new one.
        std::set<size_t> confirmed = c.confirmed;
        confirmed.insert(c.unconfirmed.begin(), c.unconfirmed.end());
        confirmed.insert(3);
        EXPECT_EQ(again.Confirmed(), confirmed);
        EXPECT_TRUE(again.Unconfirmed().empty());
        std::set<size_t> deleted = c.deleted;
        deleted.insert(2);
        EXPECT_EQ(again.Deleted(), deleted);
    }
}

// The same download with another directory: a journal that deleted
// volumes cannot be trusted, one that did not simply starts over.
TEST(ExtractionJournalTest, AnotherDirectoryOfTheSameDownload) {
    for (const bool deletedOne : {false, true}) {
        SCOPED_TRACE(deletedOne ? "a volume deleted" : "none deleted");
        TempDir dir;
        const std::string path = dir.Write(
            "a.zip.journal", kHeader + "e 0\ns\n" + (deletedOne ? "v 0\n" : ""));
        EXPECT_EQ(ExtractionJournal::DeletedVolumes(path, kIdentity).size(), deletedOne ? 1u : 0u);
        ExtractionJournal journal;
        std::string problem;
        ASSERT_TRUE(journal.Open(path, kIdentity, "ffffffff", NotOne, problem));
        EXPECT_EQ(journal.Changed(), deletedOne);
        EXPECT_TRUE(journal.Confirmed().empty());
        EXPECT_TRUE(journal.Deleted().empty());
    }
}

TEST(ExtractionJournalTest, RemoveDeletesItAndAFolderThatCannotBeWrittenIsReported) {
    TempDir dir;
    ExtractionJournal journal;
    std::string problem;
    ASSERT_TRUE(journal.Open(dir.File("a.zip.journal"), kIdentity, kDirectory, NotOne, problem));
    journal.Remove();
    EXPECT_EQ(dir.Read("a.zip.journal"), "");
    ExtractionJournal missing;
    EXPECT_FALSE(missing.Open(dir.File("no/such/folder/a.zip.journal"), kIdentity, kDirectory, NotOne, problem));
    EXPECT_FALSE(problem.empty());
}

}  // namespace
