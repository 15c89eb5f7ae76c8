/*
 * Writes, reads and judges the record that lets an interrupted download go on. ResumeFile turns a
 * record into XML and back, and throws when the text cannot be used; ResumeLoader compares that
 * record with the configured files and the bytes on disk, then either keeps it or gives a fresh
 * one. The first tests work on ResumeFile alone, and those of the fixture run the loader and read
 * its reason from a log. Digests and mirrors are never stored: they come from the configuration at
 * each load and go on to the download plan.
 */
#include "config/file_info.h"
#include "config/resume_file.h"
#include "config/resume_loader.h"
#include "core/app_services.h"
#include "download/download_plan.h"
#include "log/logger.h"
#include "support/temp_dir.h"
#include "support/wx_environment.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <wx/filefn.h>
#include <wx/log.h>

#include <sys/resource.h>

#include <csignal>
#include <filesystem>
#include <fstream>
#include <sstream>

// Registered before the tests run, and owned and deleted by GoogleTest.
static auto* const kEnv = ::testing::AddGlobalTestEnvironment(new WxBaseEnvironment);

namespace {
// This and the next differ, so a file digest put in the place of a map digest would show.
const char kDigest[] = "8d1e0ad9b6a8a3c9d0e0e1a4c0b1b2b3b4b5b6b7b8b9c0c1c2c3c4c5c6c7c8c9";
const char kMapDigest[] = "0f1e0ad9b6a8a3c9d0e0e1a4c0b1b2b3b4b5b6b7b8b9c0c1c2c3c4c5c6c7c8c9";

// The configuration the records are compared with. The first file has both digests and two mirrors
// and the second has none, so the tests see that they reach the right entry and that their absence
// is kept.
std::vector<FileInfo> Files() {
    return {{"game", "http://h/p/a.zip.001", "5000", "1", kDigest, kMapDigest, {"http://m1/a.zip.001", "http://m2/a"}},
            {"game", "http://h/p/a.zip.002", "300", "2"}};
}

// Puts the folder and entries in as they are, without escaping, so callers must pass text that is
// already valid XML.
std::string RecordXml(const std::string& folder, const std::string& entries) {
    return "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<resume>\n <download_dir>" + folder + "</download_dir>\n" +
           entries + "</resume>\n";
}

// The hash also serves as the file size, so a case that changes one changes both. The id is 1 for
// each entry, even for the second file, whose configured id is 2: the loader accepts such a
// record, so files are matched by their URL and not by id.
std::string Entry(const char* url, const char* hash, const char* downloaded) {
    return std::string(" <resume_file group=\"game\" url=\"") + url + "\" hash=\"" + hash + "\" id=\"1\" file_size=\"" +
           hash + "\" downloaded_size=\"" + downloaded + "\"/>\n";
}

// Captures the loader's debug line.
class ResumeLoad : public ::testing::Test {
protected:
    // A log that cannot be opened ends the test here, before its body runs, since the reasons
    // could not be read.
    void SetUp() override {
        logPath = dir.File("test.log");
        ASSERT_TRUE(logger.Open(logPath));
        AppServices::SetLogger(&logger);
    }
    // The logger is a member of the fixture and dies with it, so the shared pointer must be
    // cleared first.
    void TearDown() override { AppServices::SetLogger(nullptr); }
    // Reads the file afresh on each call, from its beginning, so it also holds the lines of
    // earlier loads in the same test.
    std::string Log() { return dir.Read("test.log"); }

    // Declared before the logger and so destroyed after it: the folder object outlives the log
    // written in it.
    TempDir dir;
    Logger logger;
    std::string logPath;
};
}  // namespace

// The names hold a blank, an ampersand, angle brackets and accented letters, which survive only if
// the text is escaped on writing and encoded the same way both times.
TEST(ResumeFileTest, SaveThenReadGivesTheSameRecord) {
    TempDir dir;
    ResumerInfo record;
    // In order: group, id, URL, hash, full size, bytes done and local path.
    record.GetEntries().push_back({"game", "1", "http://h/p/a.zip.001", "5000", 5000, 1234, ""});
    record.GetEntries().push_back({"extra", "2", "http://h/p/b c&<>.bin", "300", 300, 0, ""});
    record.SetDownloadDir(wxString::FromUTF8("/tmp/\xC3\xA9t\xC3\xA9 & <folder>"));
    const wxString path = dir.File("resumer.xml");
    ASSERT_TRUE(ResumeFile::SaveResumeFile(record, path));

    // A record that cannot be read throws, so reaching the next line already means the text was
    // accepted.
    auto loaded = ResumeFile::ReadResumeFile(path);
    EXPECT_EQ(loaded->GetDownloadDir(), record.GetDownloadDir());
    ASSERT_EQ(loaded->GetEntries().size(), 2u);
    for (size_t i = 0; i < 2; ++i) {
        const ResumeEntry& a = record.GetEntries()[i];
        const ResumeEntry& b = loaded->GetEntries()[i];
        EXPECT_EQ(a.group, b.group);
        EXPECT_EQ(a.id, b.id);
        EXPECT_EQ(a.url, b.url);
        EXPECT_EQ(a.hash, b.hash);
        EXPECT_EQ(a.fileSize, b.fileSize);
        EXPECT_EQ(a.downloadedSize, b.downloadedSize);
        EXPECT_TRUE(b.localPath.empty()) << "local paths are not stored";
    }
    // The stored form is checked too, because a change made to both writer and reader would pass
    // the comparison above and still lose the records already on disk.
    const std::string text = dir.Read("resumer.xml");
    EXPECT_NE(text.find("<resume_file group=\"game\" url=\"http://h/p/a.zip.001\" hash=\"5000\" id=\"1\" "
                        "file_size=\"5000\" downloaded_size=\"1234\"/>"),
              std::string::npos)
        << text;
    // Nothing is left beside the record.
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir.Path()), std::filesystem::directory_iterator()), 1);
}

// The old record must outlive a save that fails midway, or one full disk would cost the user the
// whole download.
TEST(ResumeFileTest, AFailedSaveLeavesTheOldRecordInPlace) {
    TempDir dir;
    ResumerInfo record;
    record.SetDownloadDir("/old");
    const wxString path = dir.File("resumer.xml");
    ASSERT_TRUE(ResumeFile::SaveResumeFile(record, path));
    const std::string before = dir.Read("resumer.xml");

    // The disk fills up while the new record is written: the system refuses
    // every byte past a small limit (the superuser too).
    record.SetDownloadDir(wxString('n', 4000));
    // Kept so that the old limit can be put back exactly.
    struct rlimit limit {};
    ASSERT_EQ(::getrlimit(RLIMIT_FSIZE, &limit), 0);
    // Lowers only the soft limit. The hard one stays, as a process without privileges could not
    // raise it again. The folder name of 4000 letters cannot fit in 1024 bytes, so the save must
    // fail.
    const struct rlimit small = {1024, limit.rlim_max};
    // By default this signal ends the process when a file passes its limit. Ignored, the write
    // returns an error instead, which is what the save has to handle.
    const auto previous = std::signal(SIGXFSZ, SIG_IGN);
    ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &small), 0);
    // Kept in a variable and checked later: the limit holds for the whole process, so it is lifted
    // before anything else is written, test output included.
    const bool saved = ResumeFile::SaveResumeFile(record, path);
    ::setrlimit(RLIMIT_FSIZE, &limit);
    std::signal(SIGXFSZ, previous);
    EXPECT_FALSE(saved);
    // Compares the whole text, so a record cut short or partly overwritten fails as well.
    EXPECT_EQ(dir.Read("resumer.xml"), before);
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir.Path()), std::filesystem::directory_iterator()), 1)
        << "the partial new record is removed";
}

// A size is read up to its first character that is no digit: "123abc" gives 123 and "5 000" gives
// 5. Text that does not begin with a digit gives 0, which covers signs, a leading blank and the
// empty string.
TEST(ResumeFileTest, SizesReadLeadingDigitsOnly) {
    TempDir dir;
    // The root and folder tags are in capitals, an unknown tag stands between them, and the folder
    // comes after the entry; none of this may stop the reading.
    dir.Write("r.xml", "<RESUME><resume_file url=\"u\" file_size=\"123abc\" downloaded_size=\"\"/>"
                       "<other/><DOWNLOAD_DIR>/x</DOWNLOAD_DIR></RESUME>");
    auto record = ResumeFile::ReadResumeFile(dir.File("r.xml"));
    ASSERT_EQ(record->GetEntries().size(), 1u);
    EXPECT_EQ(record->GetEntries()[0].fileSize, 123);
    EXPECT_EQ(record->GetEntries()[0].downloadedSize, 0);
    EXPECT_EQ(record->GetDownloadDir(), "/x");
    EXPECT_EQ(record->GetEntries()[0].localPath, "/x/u") << "entries read before the folder get a path";

    // The same text is used for both sizes, so the two attributes must follow one rule. The first
    // case is the largest size that is still accepted.
    struct Case {
        const char* text;
        int64_t size;
    } cases[] = {
        {"9223372036854775807", INT64_MAX},
        {"0009", 9},
        {"-5", 0},
        {"+5", 0},
        {" 5", 0},
        {"5 000", 5},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        dir.Write("r.xml", std::string("<resume><resume_file url=\"u\" file_size=\"") + c.text +
                               "\" downloaded_size=\"" + c.text + "\"/></resume>");
        auto sized = ResumeFile::ReadResumeFile(dir.File("r.xml"));
        ASSERT_EQ(sized->GetEntries().size(), 1u);
        EXPECT_EQ(sized->GetEntries()[0].fileSize, c.size);
        EXPECT_EQ(sized->GetEntries()[0].downloadedSize, c.size);
    }
}

// Each failure throws its own message, which the loader later puts in the log, so the exact
// wording counts.
TEST(ResumeFileTest, ReadErrorsNameTheirCause) {
    TempDir dir;
    dir.Write("bad.xml", "<resume><unclosed></resume>");
    // Sizes past the signed 64-bit range once wrapped round to other numbers
    // (2^64 read as 0, 2^63 as a negative size).
    dir.Write("huge.xml", "<resume><resume_file url=\"u\" file_size=\"18446744073709551616\"/></resume>");
    // This is 2^63, one more than the largest size accepted. It stands in the other attribute, so
    // both are shown to be checked.
    dir.Write("signed.xml", "<resume><resume_file url=\"u\" downloaded_size=\"9223372036854775808\"/></resume>");
    struct Case {
        std::string path;
        const char* message;
    } cases[] = {{dir.File("missing.xml"), "Erro on load resumer can't open resumer file"},
                 {dir.File("bad.xml"), "Erro on load resumer fail to load resumer xml"},
                 {dir.File("huge.xml"), "Erro on load resumer size out of range"},
                 {dir.File("signed.xml"), "Erro on load resumer size out of range"}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.path);
        // Silences wxWidgets' own messages about the missing or broken file until the end of this
        // pass.
        wxLogNull quiet;
        try {
            // The result is dropped, as only the exception matters.
            ResumeFile::ReadResumeFile(c.path);
            ADD_FAILURE() << "no error";
        } catch (const std::runtime_error& error) {
            EXPECT_STREQ(error.what(), c.message);
        }
    }
}

// A record is kept when it names the same files with the same hashes, in any order. The counts are
// then compared with the disk: the first file has its 1234 bytes, while the second claims 77 but
// is not there and goes back to 0, without costing the first its progress.
TEST_F(ResumeLoad, AcceptsAConsistentRecordAndCorrectsDeletedFiles) {
    const std::string folder = dir.Path() + "/dl";
    // Exactly as long as the count in the record, so this entry needs no correction.
    dir.Write("dl/a.zip.001", std::string(1234, 'x'));
    // Entries in another order and a URL in other letter case still match.
    dir.Write("resumer.xml", RecordXml(folder, Entry("http://h/p/a.zip.002", "300", "77") +
                                                   Entry("HTTP://H/P/a.zip.001", "5000", "1234")));
    const std::vector<FileInfo> files = Files();
    ResumeLoader loader(files, dir.File("resumer.xml"));
    auto record = loader.Load();
    // Prints the log on failure, since the loader gives its reason only there.
    ASSERT_TRUE(loader.Succeeded()) << Log();
    EXPECT_EQ(record->GetDownloadDir(), folder);
    EXPECT_EQ(record->FindByUrl("http://h/p/a.zip.001")->downloadedSize, 1234);
    EXPECT_EQ(record->FindByUrl("http://h/p/a.zip.002")->downloadedSize, 0) << "a deleted file starts over";
    // The digests come from the configuration, the record does not keep them.
    EXPECT_EQ(record->FindByUrl("http://h/p/a.zip.001")->sha256, kDigest);
    EXPECT_EQ(record->FindByUrl("http://h/p/a.zip.002")->sha256, "");
    // Saved over the record just loaded, now that its entries carry digests and mirrors, to show
    // that the writer leaves them out.
    ASSERT_TRUE(ResumeFile::SaveResumeFile(*record, dir.File("resumer.xml")));
    EXPECT_EQ(dir.Read("resumer.xml").find(kDigest), std::string::npos);
    // So do the map digest and the mirrors, which reach the download items.
    EXPECT_EQ(dir.Read("resumer.xml").find(kMapDigest), std::string::npos);
    EXPECT_EQ(dir.Read("resumer.xml").find("http://m1"), std::string::npos);
    // Built from the loaded entries, the way the digests and mirrors travel on to the download
    // itself.
    DownloadPlan plan(record->GetEntries(), {5000, 300});
    ASSERT_EQ(plan.Items().size(), 2u);
    // Finds the items by URL, so the test does not depend on the order in which the plan puts
    // them.
    const auto& first = plan.Items()[0]->GetUrl() == "http://h/p/a.zip.001" ? plan.Items()[0] : plan.Items()[1];
    const auto& second = plan.Items()[0] == first ? plan.Items()[1] : plan.Items()[0];
    EXPECT_EQ(first->GetBlocks(), kMapDigest);
    EXPECT_EQ(first->GetMirrors(), (std::vector<wxString>{"http://m1/a.zip.001", "http://m2/a"}));
    // The second file has no map digest or mirrors configured, so anything here would have leaked
    // from the first.
    EXPECT_EQ(second->GetBlocks(), "");
    EXPECT_TRUE(second->GetMirrors().empty());
}

// What a crash leaves: the file holds bytes written after the record was
// last saved. The record stands with its count (the download cuts the rest).
TEST_F(ResumeLoad, AFileLongerThanItsCountIsWhatACrashLeaves) {
    const std::string folder = dir.Path() + "/dl";
    // 3000 bytes on disk against 1234 counted. Only a file shorter than its count makes the record
    // invalid, since the bytes counted would then be missing.
    dir.Write("dl/a.zip.001", std::string(3000, 'x'));
    dir.Write("resumer.xml", RecordXml(folder, Entry("http://h/p/a.zip.001", "5000", "1234") +
                                                   Entry("http://h/p/a.zip.002", "300", "0")));
    const std::vector<FileInfo> files = Files();
    ResumeLoader loader(files, dir.File("resumer.xml"));
    auto record = loader.Load();
    ASSERT_TRUE(loader.Succeeded()) << Log();
    // The count stays at 1234 and is not raised to 3000, as the later bytes were never recorded as
    // done.
    EXPECT_EQ(record->FindByUrl("http://h/p/a.zip.001")->downloadedSize, 1234);
}

// After a refusal the caller still gets a usable record: no folder, the configured files in their
// order, nothing counted as done, and digests and mirrors filled in. A download can therefore
// start from it without asking why the old one was refused.
TEST_F(ResumeLoad, RejectionsLogTheirReasonAndGiveAFreshRecord) {
    const std::string folder = dir.Path() + "/dl";
    dir.Write("dl/a.zip.001", std::string(1234, 'x'));
    const std::string good = Entry("http://h/p/a.zip.001", "5000", "1234");
    const std::string second = Entry("http://h/p/a.zip.002", "300", "0");
    // Differences from the configuration are "inconsistent information"; a missing folder or
    // missing bytes, such as 2000 counted with 1234 on disk, make an "invalid resume file". Errors
    // from reading keep their own message.
    struct Case {
        const char* name;
        std::string content;  // empty: no file at all
        const char* reason;
    } cases[] = {
        {"no record", "", "Check resume : file not found"},
        {"not xml", "this is not xml", "Check resume : Erro on load resumer fail to load resumer xml"},
        {"one file more", RecordXml(folder, good + second + Entry("http://h/p/c", "1", "0")),
         "Check resume : inconsistent information"},
        {"changed hash", RecordXml(folder, good + Entry("http://h/p/a.zip.002", "301", "0")),
         "Check resume : inconsistent information"},
        {"missing url", RecordXml(folder, good + Entry("http://h/p/other", "300", "0")),
         "Check resume : inconsistent information"},
        {"missing folder", RecordXml(dir.Path() + "/nowhere", good + second), "Check resume : invalid resume file"},
        {"file shorter on disk", RecordXml(folder, Entry("http://h/p/a.zip.001", "5000", "2000") + second),
         "Check resume : invalid resume file"},
    };
    const std::vector<FileInfo> files = Files();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Takes away the record of the case before, or the first case's "no file" would depend on
        // its place in the table.
        wxRemoveFile(dir.File("resumer.xml"));
        if (!c.content.empty()) dir.Write("resumer.xml", c.content);
        ResumeLoader loader(files, dir.File("resumer.xml"));
        auto record = loader.Load();
        EXPECT_FALSE(loader.Succeeded());
        EXPECT_TRUE(record->GetDownloadDir().empty());
        ASSERT_EQ(record->GetEntries().size(), 2u);
        // The entries follow the configuration's order, so they can be checked by index.
        EXPECT_EQ(record->GetEntries()[0].url, "http://h/p/a.zip.001");
        EXPECT_EQ(record->GetEntries()[1].hash, "300");
        EXPECT_EQ(record->GetEntries()[0].downloadedSize, 0);
        EXPECT_EQ(record->GetEntries()[0].sha256, kDigest);
        EXPECT_EQ(record->GetEntries()[0].blocks, kMapDigest);
        EXPECT_EQ(record->GetEntries()[0].mirrors.size(), 2u);
        const std::string log = Log();
        // The level mark before and the line end after make the reason match as a whole line's
        // ending and not as part of a longer message.
        EXPECT_NE(log.find(std::string("[D] ") + c.reason + "\n"), std::string::npos) << log;
    }
}
