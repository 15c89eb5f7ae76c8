#include "core/app_services.h"
#include "download/notification_code.h"
#include "download/notification_line.h"
#include "download/run_events.h"
#include "download/uncompress_thread.h"
#include "log/logger.h"
#include "platform/unique_fd.h"
#include "support/app_process.h"
#include "support/big_zip.h"
#include "support/file_tree.h"
#include "support/log_capture.h"
#include "support/same_file.h"
#include "support/temp_dir.h"
#include "support/test_server.h"
#include "support/wx_environment.h"

#include <gtest/gtest.h>
#include <minizip/zip.h>
#include <wx/event.h>
#include <wx/stopwatch.h>
#include <wx/utils.h>
#include <zlib.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <functional>
#include <fstream>
#include <map>
#include <memory>
#include <mutex>
#include <signal.h>
#include <string>
#include <sys/mount.h>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace fs = std::filesystem;

namespace {

// wxThread needs the toolkit's thread module; no GUI is involved.
const auto* const kEnv = ::testing::AddGlobalTestEnvironment(new WxBaseEnvironment);

struct ZipEntry {
    std::string name;
    std::string data;
    unsigned mode = 0;  // Unix permission bits; 0 writes a DOS-made entry
    bool stored = false;
};

struct ZipCloser {
    void operator()(void* zip) const { zipClose(zip, nullptr); }
};

// Builds a zip with minizip's writer, the same library the extractor reads with.
std::string ZipBytes(const TempDir& dir, const std::vector<ZipEntry>& entries) {
    const std::string path = dir.File("scratch.zip");
    {
        std::unique_ptr<void, ZipCloser> zip(zipOpen64(path.c_str(), APPEND_STATUS_CREATE));
        EXPECT_TRUE(zip);
        for (const ZipEntry& e : entries) {
            zip_fileinfo info{};
            info.external_fa = static_cast<uLong>(e.mode) << 16;
            const uLong madeBy = e.mode ? (3u << 8) | 20u : 0;
            EXPECT_EQ(zipOpenNewFileInZip4_64(zip.get(), e.name.c_str(), &info, nullptr, 0, nullptr, 0, nullptr,
                                              e.stored ? 0 : Z_DEFLATED, e.stored ? 0 : 6, 0, -MAX_WBITS,
                                              DEF_MEM_LEVEL, Z_DEFAULT_STRATEGY, nullptr, 0, madeBy, 0, 0),
                      ZIP_OK);
            if (!e.data.empty()) {
                EXPECT_EQ(zipWriteInFileInZip(zip.get(), e.data.data(), static_cast<unsigned>(e.data.size())),
                          ZIP_OK);
            }
            EXPECT_EQ(zipCloseFileInZip(zip.get()), ZIP_OK);
        }
    }
    std::string bytes = dir.Read("scratch.zip");
    fs::remove(path);
    return bytes;
}

// Text that compresses, different for every seed.
std::string Filler(size_t size, int seed) {
    std::string text;
    text.reserve(size);
    unsigned x = static_cast<unsigned>(seed) * 2654435761u + 1;
    while (text.size() < size) {
        x = x * 1103515245u + 12345u;
        text += "line " + std::to_string(x % 1000) + " of the package\n";
    }
    text.resize(size);
    return text;
}

struct Event {
    std::string id;  // NotificationLine::event
    NotificationLine status;
    long postedAt;  // ms since the run began
};

// Stands in for the window: receives the queued events on this (GUI) thread.
// Can hold the worker at its first progress post until a stop was asked,
// which puts a stop deterministically in the middle of an archive.
class Sink : public wxEvtHandler {
public:
    Sink() {
        Bind(wxEVT_THREAD, &Sink::OnThreadEvent, this);
        watch.Start();
    }
    void QueueEvent(wxEvent* event) override {
        {
            std::lock_guard<std::mutex> guard(mutex);
            postedAt.push_back(watch.Time());
        }
        wxEvtHandler::QueueEvent(event);
    }
    void OnThreadEvent(wxThreadEvent& event) {
        std::lock_guard<std::mutex> guard(mutex);
        const NotificationLine line = NotificationLine::Of(RunEvents::Of(event));
        events.push_back({line.event, line, postedAt[events.size()]});
    }

    void Clear() {
        std::lock_guard<std::mutex> guard(mutex);
        postedAt.clear();
        events.clear();
    }
    size_t Posted() {
        std::lock_guard<std::mutex> guard(mutex);
        return postedAt.size();
    }

    std::vector<Event> events;

private:
    std::mutex mutex;
    std::vector<long> postedAt;
    wxStopWatch watch;
};

class UncompressThreadTest : public ::testing::Test {
protected:
    void TearDown() override {
        if (thread) thread->StopAndJoin();
    }

    void Create(const std::vector<std::string>& paths, const wxString& startText = "${S_UNCOMPRESSING}") {
        std::vector<wxString> archives;
        for (const std::string& p : paths) archives.push_back(wxString::FromUTF8(p));
        thread = std::make_unique<UncompressThread>(archives, &sink, startText, workerCount);
    }
    // Workers per archive for the next Create; 0 for the default.
    int workerCount = 0;
    void WaitAndCollect() {
        thread->Join();
        Collect();
    }
    // The toolkit hands out one pending event per call.
    void Collect() {
        while (sink.events.size() < sink.Posted()) sink.ProcessPendingEvents();
    }
    // Runs the whole extraction and collects its events.
    void Run(const std::vector<std::string>& paths) {
        Create(paths);
        ASSERT_TRUE(thread->Start());
        WaitAndCollect();
    }
    std::string Log() { return captured.Text(); }
    static size_t Count(const std::string& text, const std::string& what) {
        size_t n = 0;
        for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
        return n;
    }
    // 25 first, one end event last, every event with the same message but
    // a failure's end, which carries the key of the failure text.
    void ExpectFraming(int lastCode, const wxString& message, const wxString& failureKey = "E_UNCOMPRESS") {
        ASSERT_GE(sink.events.size(), 2u);
        EXPECT_EQ(sink.events.front().id, "uncompress_status");
        EXPECT_EQ(sink.events.front().status.code, 25);
        const std::string lastId = lastCode == 27 ? "uncompress_stopped" : "uncompress_complete";
        EXPECT_EQ(sink.events.back().id, lastId);
        EXPECT_EQ(sink.events.back().status.code, lastCode);
        for (size_t i = 1; i + 1 < sink.events.size(); ++i) {
            EXPECT_EQ(sink.events[i].id, "uncompress_status");
            EXPECT_EQ(sink.events[i].status.code, 26);
        }
        for (size_t i = 0; i + 1 < sink.events.size(); ++i) EXPECT_EQ(sink.events[i].status.message, message);
        EXPECT_EQ(sink.events.back().status.message, lastCode == 29 ? failureKey : message);
    }

    TempDir dir;
    LogCapture captured;
    std::unique_ptr<UncompressThread> thread;
    Sink sink;
};

const wxString kMissingText = "${S_UNCOMPRESSING}";

// File sizes under root, by relative path.
std::map<std::string, uintmax_t> Sizes(const std::string& root) {
    std::map<std::string, uintmax_t> found;
    for (const auto& e : fs::recursive_directory_iterator(root))
        if (e.is_regular_file()) found[e.path().lexically_relative(root).string()] = e.file_size();
    return found;
}

// Permission bits of everything under root, by relative path.
std::map<std::string, unsigned> Modes(const std::string& root) {
    std::map<std::string, unsigned> found;
    for (const auto& e : fs::recursive_directory_iterator(root)) {
        struct stat info;
        if (::lstat(e.path().c_str(), &info) == 0)
            found[e.path().lexically_relative(root).string()] = info.st_mode & 07777;
    }
    return found;
}

// Log lines without their time stamps and with `folder` left out, sorted:
// workers log in any order.
std::vector<std::string> LogLines(const std::string& text, const std::string& folder) {
    std::vector<std::string> lines;
    size_t start = 0;
    while (start < text.size()) {
        size_t end = text.find('\n', start);
        if (end == std::string::npos) end = text.size();
        std::string line = text.substr(start, end - start);
        line.erase(0, std::min(line.find('['), line.size()));
        for (size_t at = line.find(folder); at != std::string::npos; at = line.find(folder, at))
            line.replace(at, folder.size(), "<folder>");
        lines.push_back(line);
        start = end + 1;
    }
    std::sort(lines.begin(), lines.end());
    return lines;
}

// One worker, and more workers than this machine's cores.
const size_t kWorkerCounts[] = {1, 4};

// The archives of tests/fixtures/damaged_zips.py, made once per test program.
const TempDir& DamagedZips() {
    static TempDir* made = [] {
        auto* dir = new TempDir;
        const std::string command =
            "python3 '" + TestServer::SourceDir() + "/tests/fixtures/damaged_zips.py' '" + dir->Path() + "'";
        EXPECT_EQ(std::system(command.c_str()), 0);
        return dir;
    }();
    return *made;
}

// Splits bytes into `count` volumes name.001, name.002, ... in folder.
std::vector<std::string> WriteVolumes(const TempDir& folder, const std::string& name, const std::string& bytes,
                                      size_t count) {
    std::vector<std::string> paths;
    const size_t part = bytes.size() / count + 1;
    for (size_t i = 0; i < count; ++i) {
        char suffix[8];
        std::snprintf(suffix, sizeof suffix, ".%03zu", i + 1);
        paths.push_back(folder.Write(name + suffix, bytes.substr(i * part, part)));
    }
    return paths;
}

TEST_F(UncompressThreadTest, ExtractsNextToEachArchiveAndDeletesIt) {
    const std::string readme = Filler(5000, 1), dll = Filler(70000, 2), other = Filler(300, 3);
    const std::string a = dir.Write("pkg/a.zip", ZipBytes(dir, {{"docs/", ""},
                                                                {"docs/sub/", ""},
                                                                {"readme.txt", readme},
                                                                {"bin/x.dll", dll, 0, true},
                                                                {"lib\\y.txt", other}}));
    const std::string b = dir.Write("pkg/more/b.zip", ZipBytes(dir, {{"b.txt", other}}));
    Run({a, b});

    EXPECT_TRUE(SameFile(dir.Read("pkg/readme.txt"), readme));
    EXPECT_TRUE(SameFile(dir.Read("pkg/bin/x.dll"), dll));
    EXPECT_TRUE(SameFile(dir.Read("pkg/lib/y.txt"), other));  // backslash separators accepted
    EXPECT_TRUE(SameFile(dir.Read("pkg/more/b.txt"), other));
    EXPECT_TRUE(fs::is_directory(dir.File("pkg/docs/sub")));
    EXPECT_FALSE(fs::exists(a));
    EXPECT_FALSE(fs::exists(b));
    EXPECT_EQ(Log(), "");  // folder entries are not failed files

    ExpectFraming(28, kMissingText);
    const uint64_t total = readme.size() + dll.size() + 2 * other.size();
    EXPECT_EQ(sink.events.back().status.figures.totalSize, total);
    EXPECT_EQ(sink.events.back().status.figures.totalDone, total);
    EXPECT_EQ(sink.events.front().status.figures.totalSize, 0u);
}

// The volumes are read in place as one archive: nothing is joined on disk,
// and they are deleted only once every entry is out.
TEST_F(UncompressThreadTest, ExtractsSplitVolumesAndDeletesThem) {
    struct Case {
        const char* name;
        std::vector<std::string> volumes;  // file names of the parts, in order
        std::vector<size_t> listed;        // which of them the window passes
        std::string junk;                  // an extra file that must stay out of the archive
    };
    const Case cases[] = {
        {"three volumes, all listed", {"data.zip.001", "data.zip.002", "data.zip.003"}, {0, 1, 2}, ""},
        {"three volumes, the first listed", {"data.zip.001", "data.zip.002", "data.zip.003"}, {0}, ""},
        {"gap in the numbers", {"data.zip.001", "data.zip.002"}, {0}, "data.zip.004"},
        {"upper-case first volume", {"DATA.ZIP.001", "DATA.ZIP.002"}, {0, 1}, ""},
        {"later volume listed first", {"data.zip.001", "data.zip.002"}, {1, 0}, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir folder;
        const std::string one = Filler(40000, 4), two = Filler(25000, 5);
        const std::string whole = ZipBytes(folder, {{"one.txt", one}, {"sub/two.txt", two, 0755}});
        std::vector<std::string> paths;
        const size_t part = whole.size() / c.volumes.size() + 1;
        for (size_t i = 0; i < c.volumes.size(); ++i)
            paths.push_back(folder.Write(c.volumes[i], whole.substr(i * part, part)));
        if (!c.junk.empty()) folder.Write(c.junk, "not part of the archive");
        std::vector<std::string> listed;
        for (size_t i : c.listed) listed.push_back(paths[i]);

        Logger runLog;
        ASSERT_TRUE(runLog.Open(folder.File("run.log")));
        AppServices::SetLogger(&runLog);
        sink.Clear();
        Run(listed);
        AppServices::SetLogger(&captured.GetLogger());

        EXPECT_EQ(folder.Read("one.txt"), one);
        EXPECT_EQ(folder.Read("sub/two.txt"), two);
        for (const std::string& p : paths) EXPECT_FALSE(fs::exists(p)) << p;
        if (!c.junk.empty()) {
            EXPECT_EQ(folder.Read(c.junk), "not part of the archive");
        }
        EXPECT_EQ(folder.Read("run.log"), "");
        ExpectFraming(28, kMissingText);
        EXPECT_EQ(sink.events.back().status.figures.totalSize, one.size() + two.size());
        EXPECT_EQ(sink.events.back().status.figures.totalDone, one.size() + two.size());
    }
}

TEST_F(UncompressThreadTest, AFailedJoinKeepsTheRemainingVolumes) {
    const std::string whole = ZipBytes(dir, {{"one.txt", Filler(30000, 9)}});
    const std::string first = dir.Write("pkg/data.zip.001", whole.substr(0, 1000));
    fs::create_directories(dir.File("pkg/data.zip.002"));  // exists, cannot be read
    const std::string third = dir.Write("pkg/data.zip.003", whole.substr(1000));
    Run({first});

    // Every volume stays as it was downloaded; nothing is reported done.
    EXPECT_TRUE(SameFile(dir.Read("pkg/data.zip.001"), whole.substr(0, 1000)));
    EXPECT_TRUE(fs::is_directory(dir.File("pkg/data.zip.002")));
    EXPECT_TRUE(SameFile(dir.Read("pkg/data.zip.003"), whole.substr(1000)));
    EXPECT_FALSE(fs::exists(dir.File("pkg/one.txt")));
    EXPECT_EQ(Count(Log(), "[E] Fail to open compressed file for extract : " + first + " : Is a directory\n"), 1u);
    EXPECT_EQ(Count(Log(), "[E] Compressed file kept for the next start : " + first + "\n"), 1u);
    ExpectFraming(29, kMissingText);
}

// A damaged archive is deleted so that the next start fetches it again; an
// archive that came out whole is kept while the run as a whole failed, so
// the next start needs to fetch only the damaged one.
TEST_F(UncompressThreadTest, BrokenArchivesFailTheRunAndAreDeleted) {
    const std::string good = Filler(3000, 6), first = "stored entry whose bytes get damaged";
    const std::string unopenable = dir.Write("pkg/noise.zip", Filler(2000, 7));
    std::string damagedBytes = ZipBytes(dir, {{"first.txt", first, 0, true}, {"second.txt", good}});
    damagedBytes[damagedBytes.find("whose")] = 'W';  // CRC no longer matches
    const std::string damaged = dir.Write("pkg/damaged.zip", damagedBytes);
    const std::string fineBytes = ZipBytes(dir, {{"fine.txt", good}});
    const std::string fine = dir.Write("pkg/fine.zip", fineBytes);
    Run({unopenable, damaged, fine});

    const std::string log = Log();
    EXPECT_EQ(Count(log, "[E] Failed to open compressed file : " + unopenable + "\n"), 1u);
    EXPECT_EQ(Count(log, "[E] Fail to open compressed file for extract : " + unopenable + " : not a zip file\n"), 1u);
    EXPECT_EQ(Count(log, "[E] Fail to read file in compressed file : first.txt : CRC mismatch\n"), 1u);
    EXPECT_EQ(Count(log, "[E] Damaged compressed file deleted, the next start downloads it again : "), 2u);
    EXPECT_FALSE(fs::exists(dir.File("pkg/first.txt")));  // the wrong bytes do not stay
    EXPECT_EQ(dir.Read("pkg/second.txt"), good);          // the rest of the damaged archive still comes out
    EXPECT_EQ(dir.Read("pkg/fine.txt"), good);
    EXPECT_FALSE(fs::exists(unopenable));
    EXPECT_FALSE(fs::exists(damaged));
    EXPECT_TRUE(SameFile(dir.Read("pkg/fine.zip"), fineBytes));
    ExpectFraming(29, kMissingText);
    EXPECT_EQ(sink.events.back().status.figures.totalSize, first.size() + 2 * good.size());
}

TEST_F(UncompressThreadTest, NothingIsWrittenOutsideTheArchiveFolder) {
    const std::string absolute = dir.File("abs.txt");
    const std::string archive = dir.Write("pkg/inner/slip.zip", ZipBytes(dir, {{"../up.txt", "x"},
                                                                             {"a/../../../up2.txt", "x"},
                                                                             {"..\\up3.txt", "x"},
                                                                             {absolute, "x"},
                                                                             {"C:drive.txt", "x"},
                                                                             {"ok/..fine..txt", "kept"}}));
    Run({archive});

    EXPECT_EQ(dir.Read("pkg/inner/ok/..fine..txt"), "kept");
    std::vector<std::string> found;
    for (const auto& e : fs::recursive_directory_iterator(dir.Path())) found.push_back(e.path().string());
    std::sort(found.begin(), found.end());
    EXPECT_EQ(found, (std::vector<std::string>{dir.File("pkg"), dir.File("pkg/inner"), dir.File("pkg/inner/ok"),
                                               dir.File("pkg/inner/ok/..fine..txt")}));
    EXPECT_EQ(Count(Log(), "[E] Skipped unsafe entry on extracting : "), 5u);
    ExpectFraming(28, kMissingText);
}

TEST_F(UncompressThreadTest, KeepsUnixPermissionBits) {
    const std::string archive = dir.Write("pkg/perm.zip", ZipBytes(dir, {{"install.sh", "#!/bin/sh\nexit 0\n", 0755},
                                                                         {"private.key", "k", 0600},
                                                                         {"notes.txt", "n", 0644}}));
    Run({archive});
    struct Case {
        const char* name;
        unsigned mode;
    } const cases[] = {{"pkg/install.sh", 0755}, {"pkg/private.key", 0600}, {"pkg/notes.txt", 0644}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        struct stat info;
        ASSERT_EQ(stat(dir.File(c.name).c_str(), &info), 0);
        EXPECT_EQ(info.st_mode & 07777, c.mode);
    }
}

// Progress is the sum over all workers: it only grows, it is posted at most
// once per 200 ms, and it ends at the declared total.
TEST_F(UncompressThreadTest, ProgressIsThrottledAndCarriesTheLanguageText) {
    std::vector<ZipEntry> entries;
    for (int i = 0; i < 8; ++i) entries.push_back({"part" + std::to_string(i), Filler(1 << 20, i)});
    for (int i = 0; i < 200; ++i) entries.push_back({"small/" + std::to_string(i), Filler(5000, i)});
    const std::string bytes = ZipBytes(dir, entries);
    for (size_t workers : kWorkerCounts) {
        SCOPED_TRACE(workers);
        workerCount = static_cast<int>(workers);
        TempDir place;
        const std::string archive = place.Write("pkg/big.zip", bytes);
        sink.Clear();
        Create({archive}, "Extracting files");
        wxMilliSleep(250);  // the throttle opens 200 ms after the thread was made
        ASSERT_TRUE(thread->Start());
        WaitAndCollect();

        ExpectFraming(28, "Extracting files");
        ASSERT_GE(sink.events.size(), 3u);  // at least one progress event
        uint64_t done = 0;
        for (size_t i = 1; i + 1 < sink.events.size(); ++i) {
            const Event& e = sink.events[i];
            EXPECT_GT(e.status.figures.totalDone, done);
            EXPECT_LE(e.status.figures.totalDone, e.status.figures.totalSize);
            done = e.status.figures.totalDone;
            if (i > 1) {
                EXPECT_GE(e.postedAt - sink.events[i - 1].postedAt, 195);
            }
        }
        EXPECT_EQ(sink.events.back().status.figures.totalDone, (8u << 20) + 200u * 5000u);
    }
}

// A stop ends every worker, not only the thread the window knows: code 27,
// both archives kept, the second one not begun, and every file on disk
// either whole or absent (the ones being written are removed).
TEST_F(UncompressThreadTest, StopEndsEveryWorkerAndLeavesOnlyWholeFiles) {
    std::vector<ZipEntry> entries;
    Files wanted;
    for (int i = 0; i < 12; ++i) {
        entries.push_back({"big/part" + std::to_string(i) + ".bin", Filler(2 << 20, 100 + i), 0, i % 3 == 0});
        wanted[entries.back().name] = entries.back().data;
    }
    for (int i = 0; i < 200; ++i) {
        entries.push_back({"small/f" + std::to_string(i) + ".txt", Filler(3000, i)});
        wanted[entries.back().name] = entries.back().data;
    }
    const std::string firstBytes = ZipBytes(dir, entries);
    const std::string secondBytes = ZipBytes(dir, {{"second.txt", "s"}});
    for (size_t workers : kWorkerCounts) {
        SCOPED_TRACE(workers);
        workerCount = static_cast<int>(workers);
        TempDir place;
        const std::string first = place.Write("pkg/first.zip", firstBytes);
        const std::string second = place.Write("pkg/second.zip", secondBytes);
        LogCapture log;
        sink.Clear();
        Create({first, second});
        ASSERT_TRUE(thread->Start());
        // Parked at once, so that the workers are caught in the middle of
        // their files however fast this machine writes them.
        ASSERT_TRUE(thread->Pause());
        wxMilliSleep(100);
        // The join returns once every worker is joined.
        thread->StopAndJoin();
        EXPECT_FALSE(thread->IsRunning());
        Collect();

        ExpectFraming(27, kMissingText);
        const Files after = Tree(place.File("pkg"));
        Files found = after;
        EXPECT_EQ(found["first.zip"], firstBytes);
        EXPECT_EQ(found["second.zip"], secondBytes);
        found.erase("first.zip");
        found.erase("second.zip");
        EXPECT_EQ(found.count("second.txt"), 0u);
        size_t whole = 0;
        for (const auto& [name, content] : found) {
            if (content == "dir") continue;
            EXPECT_EQ(content, wanted[name]) << name;
            ++whole;
        }
        EXPECT_LT(whole, wanted.size()) << "the run ended before the stop";
        wxMilliSleep(50);
        EXPECT_EQ(Tree(place.File("pkg")), after);  // nothing is writing any more
        EXPECT_EQ(log.Text(), "");
    }
}

// A pause holds every worker; after the resume the run goes on to a
// complete extraction.
TEST_F(UncompressThreadTest, PauseHoldsEveryWorker) {
    workerCount = 4;
    std::vector<ZipEntry> entries;
    Files wanted;
    for (int i = 0; i < 10; ++i) {
        entries.push_back({"big/part" + std::to_string(i) + ".bin", Filler(2 << 20, 200 + i), 0, i % 2 == 0});
        wanted[entries.back().name] = entries.back().data;
    }
    wanted["big"] = "dir";
    const std::string archive = dir.Write("pkg/paused.zip", ZipBytes(dir, entries));
    Create({archive});
    wxMilliSleep(250);
    ASSERT_TRUE(thread->Start());
    // At once: 20 MiB on a fast disk are out before a first progress
    // could be waited for.
    ASSERT_TRUE(thread->Pause());
    wxMilliSleep(100);  // every worker reaches its next check
    const std::map<std::string, uintmax_t> paused = Sizes(dir.File("pkg"));
    const size_t posted = sink.Posted();
    wxMilliSleep(300);
    EXPECT_EQ(Sizes(dir.File("pkg")), paused);
    EXPECT_EQ(sink.Posted(), posted);
    uintmax_t written = 0;
    for (const auto& [name, size] : paused)
        if (name != "paused.zip") written += size;
    EXPECT_LT(written, 20u << 20) << "the run ended before the pause";
    ASSERT_TRUE(thread->Resume());
    WaitAndCollect();

    ExpectFraming(28, kMissingText);
    EXPECT_EQ(Tree(dir.File("pkg")), wanted);
    EXPECT_EQ(Log(), "");
}

// Any number of workers gives what one worker gives: the same files, bytes
// and permission bits, the same outcome and log lines, also where names
// meet on disk (the later of two equal names wins; of a file and a folder
// of one name, the first stands).
TEST_F(UncompressThreadTest, ParallelExtractionGivesWhatOneWorkerGives) {
    std::vector<ZipEntry> many;
    for (int i = 0; i < 400; ++i) {
        const unsigned modes[] = {0, 0644, 0755, 0600};
        many.push_back({"d" + std::to_string(i % 12) + (i % 5 ? "/sub/" : "/") + "f" + std::to_string(i) + ".txt",
                        Filler(50 + (i * 37) % 4000, i), modes[i % 4], i % 3 == 0});
    }
    std::vector<ZipEntry> mixed;
    for (int i = 0; i < 6; ++i)
        mixed.push_back({"data/blob" + std::to_string(i), Filler(3 << 19, 300 + i), i % 2 ? 0755u : 0u, i % 2 == 0});
    mixed.push_back({"empty-stored.txt", "", 0, true});
    mixed.push_back({"empty-deflated.txt", ""});
    const std::string blocker = "a file where a folder is wanted\n";
    struct Case {
        const char* name;
        std::vector<ZipEntry> entries;
        Files expected;  // everything under the folder afterwards; empty: each entry as named
        int code;
    };
    const Case cases[] = {
        {"many small files", many, {}, 28},
        {"one huge entry",
         {{"before.txt", Filler(700, 1)}, {"huge/game.pak", Filler(6 << 20, 2)}, {"z/after.txt", Filler(900, 3)}},
         {},
         28},
        {"nested folders",
         {{"a/", ""},
          {"a/b/", ""},
          {"a/b/c/", ""},
          {"a/b/c/d/e/f/deep.txt", Filler(3000, 4)},
          {"a/b/top.txt", Filler(100, 5), 0755},
          {"q/r/s/t/u.txt", Filler(20000, 6), 0, true},
          {"q/r/v.txt", Filler(10, 7)},
          {"a/b/c/g/", ""}},
         {},
         28},
        {"stored and deflated", mixed, {}, 28},
        {"names that meet",
         {{"dup.txt", "first\n"},
          {"same", blocker},
          {"same/inner.txt", "inner\n"},
          {"folder/", ""},
          {"folder", "a file where a folder is\n"},
          {"x/y.txt", "y\n"},
          {"x", "a file where a folder was made\n"},
          {"big.bin", Filler(3 << 20, 8)},
          {"dup.txt", "second\n"},
          {"w\\dup.txt", "one\n"},
          {"w/./dup.txt", "two\n"}},
         {{"dup.txt", "second\n"},
          {"same", blocker},
          {"folder", "dir"},
          {"x", "dir"},
          {"x/y.txt", "y\n"},
          {"big.bin", Filler(3 << 20, 8)},
          {"w", "dir"},
          {"w/dup.txt", "two\n"},
          {"names.zip", "the archive, kept"}},
         29},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string bytes = ZipBytes(dir, c.entries);
        const std::string archiveName = c.code == 29 ? "names.zip" : "archive.zip";
        Files expected = c.expected;
        uint64_t total = 0;
        for (const ZipEntry& e : c.entries) total += e.data.size();
        if (expected.empty()) {
            for (const ZipEntry& e : c.entries) {
                fs::path path;
                for (const fs::path& part : fs::path(e.name))
                    if (part != "." && !part.empty()) path /= part;
                for (fs::path up = path.parent_path(); !up.empty(); up = up.parent_path()) expected[up.string()] = "dir";
                expected[path.string()] = e.name.back() == '/' ? "dir" : e.data;
            }
        }
        if (expected.count(archiveName)) expected[archiveName] = bytes;
        struct Result {
            Files files;
            std::map<std::string, unsigned> modes;
            std::vector<std::string> logged;
            uint64_t done;
        };
        std::vector<Result> results;
        for (size_t workers : kWorkerCounts) {
            SCOPED_TRACE(workers);
            workerCount = static_cast<int>(workers);
            TempDir place;
            const std::string archive = place.Write("pkg/" + archiveName, bytes);
            LogCapture log;
            sink.Clear();
            Run({archive});
            ExpectFraming(c.code, kMissingText);
            const Files files = Tree(place.File("pkg"));
            EXPECT_EQ(files, expected);
            uint64_t done = 0;
            for (const Event& e : sink.events) {
                EXPECT_GE(e.status.figures.totalDone, done);
                done = e.status.figures.totalDone;
            }
            if (c.code == 28) {
                EXPECT_EQ(done, total);
            }
            results.push_back({files, Modes(place.File("pkg")), LogLines(log.Text(), place.Path()), done});
        }
        ASSERT_EQ(results.size(), 2u);
        EXPECT_EQ(results[0].files, results[1].files);
        EXPECT_EQ(results[0].modes, results[1].modes);
        EXPECT_EQ(results[0].logged, results[1].logged);
        EXPECT_EQ(results[0].done, results[1].done);
        if (c.code == 29) {
            EXPECT_EQ(results[0].logged.size(), 4u);  // same/inner.txt, folder, x and the kept archive
        }
    }
}

// Every kind of bad entry costs that entry only: its file is not left
// behind, later entries still come out, the run ends in failure, and the
// archive is deleted when its bytes are damaged (the next start fetches it
// again) or kept when it is fine but could not be written here.
TEST_F(UncompressThreadTest, ABadEntryCostsThatEntryOnly) {
    const std::string before = "written before the bad entry\n", after = "written after the bad entry\n";
    const Files good = {{"before.txt", before}, {"after.txt", after}, {"later", "dir"}, {"later/after.txt", after}};
    const auto with = [&good](const Files& more) {
        Files all = good;
        all.insert(more.begin(), more.end());
        return all;
    };
    const std::string longFile(300, 'n'), longFolder(300, 'd');
    struct Case {
        const char* name;  // the archive of damaged_zips.py
        bool deleted;
        Files files;  // everything under the folder afterwards, but the archive
        std::vector<std::string> logged;
    };
    const Case cases[] = {
        {"cut-deflate", true, good,
         {"[E] Fail to read file in compressed file : bad.bin : the compressed data ends early\n"}},
        {"short-stream", true, good, {"[E] Fail to read file in compressed file : bad.bin : 349743 of 350000 bytes\n"}},
        {"crc-stored", true, good, {"[E] Fail to read file in compressed file : bad.bin : CRC mismatch\n"}},
        {"short-stored", true, good, {"[E] Fail to read file in compressed file : bad.bin : 4000 of 5000 bytes\n"}},
        {"crc-deflated", true, good, {"[E] Fail to read file in compressed file : bad.bin : CRC mismatch\n"}},
        {"damaged-entry", true, good,
         {"[E] Can't open file in compressed file : bad.bin : damaged entry header\n"}},
        {"broken-directory", true, {{"before.txt", before}}, {"[E] Fail to get next compressed file resource : "}},
        {"long-name", false, good,
         {"[E] Can't create file on extracting : " + longFile + ".txt : File name too long\n",
          "[E] Failed to make directory for extract : " + longFolder + "/inside.txt : File name too long\n"}},
        {"file-then-folder", false,
         with({{"same", "a file where a folder is wanted\n"}, {"folder", "dir"}}),
         {"[E] Failed to make directory for extract : same/inner.txt : Not a directory\n",
          "[E] Can't create file on extracting : folder : Is a directory\n"}},
        {"symlink", false, with({{"link", "../outside"}}),
         {"[E] Failed to make directory for extract : link/escape.txt : Not a directory\n"}},
        {"linked-folder", false, good,
         {"[E] Failed to make directory for extract : pre/escape.txt : a symbolic link is in the way\n"}},
        {"encrypted", false, good,
         {"[E] Can't open file in compressed file : bad.bin : encrypted entries are not supported\n"}},
        {"spanned", false, {}, {" : archives spanning several disks are not supported\n"}},
        {"unsupported-method", false, good,
         {"[E] Can't open file in compressed file : bad.bin : compression method 12 (bzip2) is not supported\n"}},
    };
    for (size_t workers : kWorkerCounts)
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        SCOPED_TRACE(workers);
        workerCount = static_cast<int>(workers);
        const std::string name = std::string(c.name) + ".zip";
        const std::string bytes = DamagedZips().Read(name);
        ASSERT_FALSE(bytes.empty());
        TempDir place;
        fs::create_directories(place.File("outside"));
        Files expected = c.files;
        if (std::string(c.name) == "linked-folder") {
            // A link already in the folder is not followed either.
            fs::create_directories(place.File("pkg"));
            fs::create_symlink(place.File("outside"), place.File("pkg/pre"));
            expected["pre"] = "link:" + place.File("outside");
        }
        const std::string archive = place.Write("pkg/" + name, bytes);
        LogCapture log;
        sink.Clear();
        Run({archive});

        Files found = Tree(place.File("pkg"));
        const bool kept = found.erase(name) == 1;
        EXPECT_EQ(found, expected);
        EXPECT_EQ(kept, !c.deleted);
        if (kept) {
            EXPECT_TRUE(SameFile(place.Read("pkg/" + name), bytes));
        }
        EXPECT_TRUE(fs::is_empty(place.File("outside")));
        const std::string text = log.Text();
        for (const std::string& line : c.logged) EXPECT_EQ(Count(text, line), 1u) << text;
        EXPECT_EQ(Count(text, c.deleted ? "[E] Damaged compressed file deleted, the next start downloads it again : "
                                        : "[E] Compressed file kept for the next start : "),
                  1u)
            << text;
        ExpectFraming(29, kMissingText);
    }
}

// What the archives declare must fit before anything is written.
TEST_F(UncompressThreadTest, ArchivesThatCannotFitWriteNothing) {
    const std::string bytes = DamagedZips().Read("oversized.zip");
    ASSERT_FALSE(bytes.empty());
    const std::string archive = dir.Write("pkg/oversized.zip", bytes);
    const std::string other = dir.Write("pkg/other.zip", ZipBytes(dir, {{"other.txt", "o"}}));
    Run({other, archive});

    EXPECT_EQ(Tree(dir.File("pkg")).size(), 2u);  // the two archives, nothing else
    EXPECT_TRUE(SameFile(dir.Read("pkg/oversized.zip"), bytes));
    const uint64_t declared = 4000ull * 0xFFFFFFF0ull + 1;
    EXPECT_EQ(Count(Log(), "[E] Not enough free disk space to extract : " + std::to_string(declared) + " bytes needed, "),
              1u)
        << Log();
    // The shortage goes to the window as its own key: needed, free, folder.
    ExpectFraming(29, kMissingText, UncompressThread::kNoRoomKey);
    EXPECT_TRUE(sink.events.back().status.detail.StartsWith(std::to_string(declared) + " "))
        << sink.events.back().status.detail;
    EXPECT_TRUE(sink.events.back().status.detail.EndsWith(" " + dir.File("pkg")))
        << sink.events.back().status.detail;
    EXPECT_EQ(sink.events.back().status.figures.totalDone, 0u);
}

// Before a download the window learns what the archives already on disk
// will need: an archive that is not there yet, or not whole, counts 0 and
// logs nothing; a file of an entry already there counts only what it lacks.
TEST_F(UncompressThreadTest, SpaceNeededCountsTheArchivesOnDiskWhole) {
    const std::string whole = dir.Write("pkg/whole.zip", ZipBytes(dir, {{"a.bin", std::string(5000, 'a')},
                                                                      {"b.bin", std::string(3000, 'b')}}));
    const std::string bytes = ZipBytes(dir, {{"c.bin", std::string(7000, 'c')}});
    const std::string part = dir.Write("pkg/part.zip", bytes.substr(0, bytes.size() / 2));
    const std::string absent = dir.File("pkg/absent.zip");
    EXPECT_EQ(UncompressThread::SpaceNeeded({wxString::FromUTF8(whole), wxString::FromUTF8(part),
                                             wxString::FromUTF8(absent)}),
              8000u);
    dir.Write("pkg/a.bin", std::string(4000, 'x'));
    EXPECT_EQ(UncompressThread::SpaceNeeded({wxString::FromUTF8(whole)}), 4000u);
    EXPECT_EQ(Log(), "");
}

// A small file system of its own, mounted for one test; needs the
// superuser (as in CI).
class SmallDisk {
public:
    explicit SmallDisk(const std::string& size_) : size(size_) {
        fs::create_directories(dir.File("disk"));
        if (::geteuid() != 0) {
            reason = "needs the superuser to mount a small file system";
            return;
        }
        const std::string options = "size=" + size + ",mode=0755";
        if (::mount("tmpfs", Path().c_str(), "tmpfs", 0, options.c_str()) != 0) {
            reason = std::string("cannot mount a small file system: ") + std::strerror(errno);
            return;
        }
        mounted = true;
    }
    ~SmallDisk() {
        if (mounted) ::umount2(Path().c_str(), MNT_DETACH);
    }
    std::string Path() const { return dir.File("disk"); }
    std::string File(const std::string& name) const { return Path() + "/" + name; }
    bool Grow(const std::string& bigger) {
        const std::string options = "size=" + bigger + ",mode=0755";
        return ::mount("tmpfs", Path().c_str(), "tmpfs", MS_REMOUNT, options.c_str()) == 0;
    }

    std::string reason;

private:
    TempDir dir;
    std::string size;
    bool mounted = false;
};

// Small files take a whole page each, so the disk fills up although what
// the entries declare fits: entries fail one by one, no file is left
// short, every archive stays, and the run fails. With room made, the next
// run extracts the kept archives without any download.
TEST_F(UncompressThreadTest, AFullDiskKeepsTheArchivesForTheNextRun) {
    std::vector<ZipEntry> entries;
    Files wanted;
    for (int i = 0; i < 400; ++i) {
        const std::string name = "files/f" + std::to_string(i) + ".txt";
        entries.push_back({name, Filler(100, i)});
        wanted[name] = entries.back().data;
    }
    wanted["files"] = "dir";
    const std::string bytes = ZipBytes(dir, entries);
    struct Case {
        const char* name;
        size_t volumes;
    } const cases[] = {{"one archive", 1}, {"split in three volumes", 3}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        SmallDisk disk("1m");
        if (!disk.reason.empty()) GTEST_SKIP() << disk.reason;
        TempDir unused;
        std::vector<std::string> paths;
        if (c.volumes == 1) {
            std::ofstream(disk.File("pack.zip"), std::ios::binary) << bytes;
            paths.push_back(disk.File("pack.zip"));
        } else {
            const size_t part = bytes.size() / c.volumes + 1;
            for (size_t i = 0; i < c.volumes; ++i) {
                paths.push_back(disk.File("pack.zip.00" + std::to_string(i + 1)));
                std::ofstream(paths.back(), std::ios::binary) << bytes.substr(i * part, part);
            }
        }
        std::map<std::string, std::string> volumes;
        for (const std::string& p : paths) volumes[p] = Tree(disk.Path())[fs::path(p).filename().string()];

        LogCapture log;
        sink.Clear();
        Run({paths.front()});
        ExpectFraming(29, kMissingText);
        Files found = Tree(disk.Path());
        for (const auto& [path, content] : volumes) {
            EXPECT_EQ(found[fs::path(path).filename().string()], content) << path;
            found.erase(fs::path(path).filename().string());
        }
        ASSERT_LT(found.size(), wanted.size()) << "the disk never filled up";
        for (const auto& [name, content] : found) EXPECT_EQ(content, wanted[name]) << name;
        EXPECT_NE(log.Text().find(" : No space left on device\n"), std::string::npos) << log.Text();

        ASSERT_TRUE(disk.Grow("8m"));
        sink.Clear();
        Run({paths.front()});
        ExpectFraming(28, kMissingText);
        EXPECT_EQ(Tree(disk.Path()), wanted);
    }
}

// A small zip that unpacks to far more than the disk holds is refused
// before anything is written.
TEST_F(UncompressThreadTest, AnArchiveBiggerThanTheDiskWritesNothing) {
    SmallDisk disk("1m");
    if (!disk.reason.empty()) GTEST_SKIP() << disk.reason;
    const std::string bytes = ZipBytes(dir, {{"zeros.bin", std::string(16 << 20, '\0')}});
    ASSERT_LT(bytes.size(), 100000u);
    std::ofstream(disk.File("bomb.zip"), std::ios::binary) << bytes;
    Run({disk.File("bomb.zip")});
    EXPECT_EQ(Tree(disk.Path()), (Files{{"bomb.zip", bytes}}));
    EXPECT_EQ(Count(Log(), "[E] Not enough free disk space to extract : 16777216 bytes needed, "), 1u) << Log();
    ExpectFraming(29, kMissingText, UncompressThread::kNoRoomKey);
}

// Size and CRC-32 of a file; its holes are counted as zeros without
// reading them.
std::pair<uint64_t, uint32_t> SizeAndCrc(const std::string& path) {
    UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
    struct stat info;
    if (fd.Get() < 0 || ::fstat(fd.Get(), &info) != 0) return {UINT64_MAX, 0};
    const uint64_t size = static_cast<uint64_t>(info.st_size);
    std::vector<char> buffer(4 << 20);
    uLong crc = 0;
    uint64_t at = 0;
    while (at < size) {
        off_t data = ::lseek(fd.Get(), static_cast<off_t>(at), SEEK_DATA);
        const uint64_t next = data < 0 ? size : static_cast<uint64_t>(data);
        if (next > at) crc = crc32_combine64(crc, BigZip::ZeroCrc(next - at), static_cast<off_t>(next - at));
        at = next;
        if (at >= size) break;
        const off_t hole = ::lseek(fd.Get(), static_cast<off_t>(at), SEEK_HOLE);
        const uint64_t end = hole < 0 ? size : static_cast<uint64_t>(hole);
        while (at < end) {
            const ssize_t n = ::pread(fd.Get(), buffer.data(), std::min<uint64_t>(buffer.size(), end - at),
                                      static_cast<off_t>(at));
            if (n <= 0) return {UINT64_MAX, 0};
            crc = crc32_z(crc, reinterpret_cast<const Bytef*>(buffer.data()), static_cast<size_t>(n));
            at += static_cast<uint64_t>(n);
        }
    }
    return {size, static_cast<uint32_t>(crc)};
}

// Archives past 4 GiB at their real size, made sparse so that they take
// little room: an entry of more than 4 GiB, entries whose local headers lie
// past 4 GiB, the same cut into volumes that only together pass 4 GiB, and
// a directory of more than 65 535 entries. Every entry comes out with its
// size and CRC, with one worker and with four, and the run is clean. The
// zeros stay holes in the extracted files.
TEST_F(UncompressThreadTest, ExtractsArchivesPastFourGiB) {
    constexpr uint64_t kGiB = uint64_t(1) << 30;
    const std::string text = Filler(20000, 21);
    const auto pastFour = [&text](BigZip& zip) {
        // The local headers after the fourth lie past 4 GiB.
        for (int i = 1; i <= 5; ++i) zip.AddStoredZeros("data/part" + std::to_string(i) + ".pak", i < 5 ? kGiB : 1);
        zip.AddStored("tail.txt", text);
        zip.AddDeflatedZeros("data/last.pak", 3 << 20);
    };
    struct Case {
        const char* name;
        std::function<void(BigZip&)> fill;
        uint64_t volumeSize;  // 0: one file
    };
    const Case cases[] = {
        {"an entry of 4 GiB + 64 MiB, deflated",
         [&text](BigZip& zip) {
             zip.AddStored("before.txt", text);
             zip.AddDeflatedZeros("data/huge.pak", 4 * kGiB + (64 << 20));
             zip.AddStored("after.txt", text);
         },
         0},
        // With more than one worker its ranges are copied side by side and
        // the CRC is combined from theirs.
        {"an entry of 4 GiB + 64 MiB, stored",
         [&text](BigZip& zip) {
             zip.AddStored("before.txt", text);
             zip.AddStoredZeros("data/huge.pak", 4 * kGiB + (64 << 20));
             zip.AddStored("after.txt", text);
         },
         0},
        {"entries past 4 GiB", pastFour, 0},
        {"the same in volumes of 1.5 GiB", pastFour, 3 * kGiB / 2},
        {"more than 65 535 entries",
         [](BigZip& zip) {
             for (int i = 0; i < 66000; ++i)
                 zip.AddStored("many/" + std::to_string(i % 100) + "/" + std::to_string(i), std::to_string(i));
         },
         0},
    };
    for (size_t workers : kWorkerCounts)
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        SCOPED_TRACE(workers);
        workerCount = static_cast<int>(workers);
        TempDir place;
        BigZip zip(place.File("game.zip"), c.volumeSize);
        c.fill(zip);
        const std::vector<std::string> files = zip.Finish();
        ASSERT_EQ(files.size(), c.volumeSize ? 3u : 1u);
        LogCapture log;
        sink.Clear();
        Run({files.front()});

        uint64_t total = 0;
        std::vector<std::string> wrong;
        for (const BigZip::Expected& e : zip.Entries()) {
            total += e.size;
            const auto [size, crc] = SizeAndCrc(place.File(e.name));
            if (size != e.size || crc != e.crc) wrong.push_back(e.name + " " + std::to_string(size));
            struct stat info;
            if (e.size >= kGiB && ::stat(place.File(e.name).c_str(), &info) == 0) {
                EXPECT_LT(static_cast<uint64_t>(info.st_blocks) * 512, e.size / 64) << e.name;
            }
        }
        EXPECT_TRUE(wrong.empty()) << wrong.size() << " wrong, the first " << wrong.front();
        for (const std::string& f : files) EXPECT_FALSE(fs::exists(f)) << f;
        EXPECT_EQ(log.Text(), "");
        ExpectFraming(28, kMissingText);
        EXPECT_EQ(sink.events.back().status.figures.totalSize, total);
        EXPECT_EQ(sink.events.back().status.figures.totalDone, total);
    }
}

// The tree the extraction leaves equals the one bsdtar leaves from the same
// archive, byte for byte: stored and deflated entries, a stored one large
// enough to be copied in pieces, empty files and folders, folder entries
// and implied folders, names beyond ASCII; with one worker and with four.
TEST_F(UncompressThreadTest, TheTreeEqualsBsdtars) {
    if (std::system("command -v bsdtar > /dev/null 2>&1") != 0) GTEST_SKIP() << "bsdtar is not installed";
    TempDir source;
    const std::string zip = source.File("pack.zip");
    const std::string script = source.Write("make.py",
        "import zipfile, sys, random\n"
        "r = random.Random(7)\n"
        "big = bytes(r.getrandbits(8) for _ in range(1 << 16)) * 1100\n"  // 70 MiB, stored
        "with zipfile.ZipFile(sys.argv[1], 'w') as z:\n"
        "    z.writestr(zipfile.ZipInfo('data/big.pak'), big, zipfile.ZIP_STORED)\n"
        "    z.writestr('empty.txt', b'')\n"
        "    z.writestr('folder/', b'')\n"
        "    z.writestr('folder/empty/', b'')\n"
        "    z.writestr('implied/deep/er/file.txt', b'deep' * 1000, zipfile.ZIP_DEFLATED)\n"
        "    z.writestr('caf\\u00e9/na\\u00efve.txt', 'text'.encode() * 5000, zipfile.ZIP_DEFLATED)\n"
        "    for i in range(300):\n"
        "        z.writestr('small/%02d/f%03d.dat' % (i % 7, i), bytes(r.getrandbits(8) for _ in range(i * 13)),\n"
        "                   zipfile.ZIP_DEFLATED if i % 2 else zipfile.ZIP_STORED)\n");
    ASSERT_EQ(std::system(("python3 '" + script + "' '" + zip + "'").c_str()), 0);
    TempDir theirs;
    ASSERT_EQ(std::system(("bsdtar -xf '" + zip + "' -C '" + theirs.Path() + "'").c_str()), 0);
    const Files expected = Tree(theirs.Path());
    ASSERT_GT(expected.size(), 300u);
    for (size_t workers : kWorkerCounts) {
        SCOPED_TRACE(workers);
        workerCount = static_cast<int>(workers);
        TempDir place;
        fs::copy_file(zip, place.File("pack.zip"));
        LogCapture log;
        sink.Clear();
        Run({place.File("pack.zip")});
        EXPECT_EQ(log.Text(), "");
        ExpectFraming(28, kMissingText);
        const Files ours = Tree(place.Path());
        EXPECT_EQ(ours.size(), expected.size());
        for (const auto& [path, bytes] : expected) {
            const auto found = ours.find(path);
            if (found == ours.end()) {
                ADD_FAILURE() << "missing: " << path;
            } else if (found->second != bytes) {
                ADD_FAILURE() << "differs: " << path;
            }
        }
    }
}

// A wrong byte in any range of a stored entry copied in pieces fails the
// entry as a whole: the combined CRC does not match, the file is not left
// behind and the damaged archive is deleted. Past 4 GiB, so that the
// combination runs over ranges whose offsets need 64 bits.
TEST_F(UncompressThreadTest, AWrongByteInOnePieceFailsTheStoredEntry) {
    constexpr uint64_t kGiB = uint64_t(1) << 30;
    constexpr uint64_t kSize = 4 * kGiB + (64 << 20);
    struct Case {
        const char* name;
        uint64_t at;  // offset in the entry's data
    };
    const Case cases[] = {
        {"in the first piece", 4096},
        {"in a middle piece", 2 * kGiB + 12345},
        {"in the last piece, past 4 GiB", kSize - 7},
    };
    workerCount = 4;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir place;
        BigZip zip(place.File("game.zip"), 0);
        zip.AddStoredZeros("huge.pak", kSize);
        zip.AddStored("after.txt", "comes out\n");
        const std::vector<std::string> files = zip.Finish();
        {
            // The local header: 30 bytes, the name and its extra field.
            UniqueFd fd(::open(files.front().c_str(), O_RDWR | O_CLOEXEC));
            ASSERT_GE(fd.Get(), 0);
            unsigned char header[30];
            ASSERT_EQ(::pread(fd.Get(), header, sizeof header, 0), 30);
            const uint64_t data = 30 + (header[26] | header[27] << 8) + (header[28] | header[29] << 8);
            ASSERT_EQ(::pwrite(fd.Get(), "x", 1, static_cast<off_t>(data + c.at)), 1);
        }
        LogCapture log;
        sink.Clear();
        Run({files.front()});
        EXPECT_FALSE(fs::exists(place.File("huge.pak")));
        EXPECT_EQ(place.Read("after.txt"), "comes out\n");
        EXPECT_EQ(Count(log.Text(), "[E] Fail to read file in compressed file : huge.pak : CRC mismatch\n"), 1u);
        EXPECT_FALSE(fs::exists(files.front()));
        ExpectFraming(29, kMissingText);
    }
}

// An entry is never written over an archive of the run: not over its own
// archive, not over a later volume of its own, not over an archive still
// to come. Those entries are left out and logged; the rest comes out.
TEST_F(UncompressThreadTest, AnEntryNamedLikeAnArchiveIsLeftOut) {
    const std::string a = Filler(3000, 41), b = Filler(4000, 42);
    const std::string pack = dir.Write(
        "pkg/pack.zip", ZipBytes(dir, {{"pack.zip", "not the archive"}, {"game.zip.001", "not a volume"}, {"a.txt", a}}));
    const std::vector<std::string> volumes = WriteVolumes(
        dir, "pkg/game.zip", ZipBytes(dir, {{"b.txt", b}, {"game.zip.002", "not a volume", 0, true}}), 2);
    Run({pack, volumes.front()});

    EXPECT_EQ(Tree(dir.File("pkg")), (Files{{"a.txt", a}, {"b.txt", b}}));
    for (const char* name : {"pack.zip", "game.zip.001", "game.zip.002"})
        EXPECT_EQ(Count(Log(), std::string("[E] Skipped entry that would overwrite a compressed file on extracting : ") +
                                   name + "\n"),
                  1u)
            << Log();
    EXPECT_EQ(Count(Log(), "\n"), 3u) << Log();
    ExpectFraming(28, kMissingText);
}

// exFAT, as on the drives people put games on, through FUSE on a loop
// device; needs the superuser and the exFAT tools (CI has both).
class ExfatDisk {
public:
    ExfatDisk() {
        fs::create_directories(dir.File("disk"));
        if (::geteuid() != 0) {
            reason = "needs the superuser to mount an exFAT image";
            return;
        }
        const std::string image = dir.File("disk.img");
        const std::string quiet = " > /dev/null 2>&1";
        if (std::system(("truncate -s 256M '" + image + "' && mkfs.exfat '" + image + "'" + quiet).c_str()) != 0) {
            reason = "cannot make an exFAT image (exfatprogs missing?)";
            return;
        }
        if (std::system(("losetup -f --show '" + image + "' > '" + dir.File("loop") + "' 2>/dev/null").c_str()) != 0) {
            reason = "no loop device";
            return;
        }
        loop = dir.Read("loop");
        while (!loop.empty() && loop.back() == '\n') loop.pop_back();
        if (std::system(("mount.exfat-fuse '" + loop + "' '" + Path() + "'" + quiet).c_str()) != 0) {
            reason = "cannot mount exFAT through FUSE (exfat-fuse missing?)";
            return;
        }
        mounted = true;
    }
    ~ExfatDisk() {
        if (mounted) std::system(("umount '" + Path() + "'").c_str());
        if (!loop.empty()) std::system(("losetup -d '" + loop + "'").c_str());
    }
    std::string Path() const { return dir.File("disk"); }

    std::string reason;

private:
    TempDir dir;
    std::string loop;
    bool mounted = false;
};

// On a folder that ignores case, names that differ only in case are one
// file: with any number of workers the later entry wins, as it does on a
// case-sensitive disk and with a serial extractor, and no file ever holds
// pieces of two entries.
TEST_F(UncompressThreadTest, NamesThatDifferInCaseEndAsTheLaterEntryOnExfat) {
    ExfatDisk disk;
    if (!disk.reason.empty()) GTEST_SKIP() << disk.reason;
    const std::string first = Filler(900000, 51), later = Filler(700000, 52);
    const std::string deepFirst = Filler(300000, 53), deepLater = Filler(200000, 54);
    std::vector<ZipEntry> entries = {{"Data/f00", first}, {"DATA/Sub/x", deepFirst, 0, true}};
    for (int i = 0; i < 12; ++i) entries.push_back({"other/" + std::to_string(i) + ".txt", Filler(50000, 60 + i)});
    entries.push_back({"data/F00", later, 0, true});
    entries.push_back({"data/sub/X", deepLater});
    const std::string bytes = ZipBytes(dir, entries);
    // Names compared as the disk compares them.
    Files wanted = {{"data", "dir"}, {"data/f00", later}, {"data/sub", "dir"}, {"data/sub/x", deepLater},
                    {"other", "dir"}};
    for (int i = 0; i < 12; ++i) wanted["other/" + std::to_string(i) + ".txt"] = Filler(50000, 60 + i);
    for (size_t workers : kWorkerCounts) {
        for (int run = 0; run < 10; ++run) {
            SCOPED_TRACE(workers);
            SCOPED_TRACE(run);
            workerCount = static_cast<int>(workers);
            const std::string folder = disk.Path() + "/run" + std::to_string(workers) + "-" + std::to_string(run);
            fs::create_directories(folder);
            std::ofstream(folder + "/game.zip", std::ios::binary) << bytes;
            LogCapture log;
            sink.Clear();
            Run({folder + "/game.zip"});
            Files found;
            for (const auto& [name, content] : Tree(folder)) {
                std::string lower = name;
                for (char& ch : lower) ch = static_cast<char>(std::tolower(static_cast<unsigned char>(ch)));
                found[lower] = content;
            }
            // Named, not printed: a diff of these contents is too large.
            std::vector<std::string> wrong;
            for (const auto& [name, content] : wanted)
                if (found.count(name) == 0 || found[name] != content)
                    wrong.push_back(name + (found.count(name) ? " (" + std::to_string(found[name].size()) + " bytes)" : ""));
            EXPECT_TRUE(wrong.empty()) << ::testing::PrintToString(wrong);
            EXPECT_EQ(found.size(), wanted.size());
            EXPECT_EQ(log.Text(), "");
            ExpectFraming(28, kMissingText);
            fs::remove_all(folder);
        }
    }
}

// The state of a process (R, S, T, ...) from /proc; empty when it is gone.
char ProcessState(pid_t pid) {
    std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
    std::string line;
    std::getline(in, line);
    const size_t close = line.rfind(')');
    return close == std::string::npos || close + 2 >= line.size() ? '\0' : line[close + 2];
}

// The engine driver, killed at chosen moments of an extraction of a split
// archive, then run again (after the next start's download of whatever is
// missing): the files come out byte-identical, and the volumes are never
// changed on disk, only deleted once everything is out.
TEST(UncompressKill, AKillAtAnyMomentThenARerunGivesTheSameFiles) {
    const char* build = std::getenv("BRAMBLETON_BUILD_DIR");
    const std::string engine = std::string(build ? build : ".") + "/brambleton-engine";
    ASSERT_EQ(::access(engine.c_str(), X_OK), 0) << engine;
    TempDir scratch;
    const std::string big = Filler(3 << 20, 11), small = Filler(5000, 12);
    const std::string bytes = ZipBytes(scratch, {{"data/big.pak", big}, {"small.txt", small, 0755}});
    const Files wanted = {{"data", "dir"}, {"data/big.pak", big}, {"small.txt", small}};
    struct Case {
        const char* point;  // where the process stops itself before the kill
        size_t removed;     // volumes gone after the kill
        bool fetched;       // whether the next start downloads them again
    } const cases[] = {
        {"written", 0, true}, {"extracted", 0, true}, {"volume-removed", 1, true}, {"volume-removed", 1, false}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.point);
        SCOPED_TRACE(c.fetched);
        TempDir place;
        const std::vector<std::string> volumes = WriteVolumes(place, "game.zip", bytes, 3);
        Files original = Tree(place.Path());
        {
            AppProcess run(engine, {"extract", volumes.front()}, {{"BRAMBLETON_TEST_STOP_AT", c.point}});
            for (int i = 0; i < 2000 && ProcessState(run.Pid()) != 'T' && run.Running(); ++i)
                std::this_thread::sleep_for(std::chrono::milliseconds(5));
            ASSERT_EQ(ProcessState(run.Pid()), 'T') << "never reached " << c.point;
            run.Kill(SIGKILL);
            EXPECT_EQ(run.Wait(10000), 128 + SIGKILL);
        }
        // Volumes are never written to; the last ones go first.
        Files after = Tree(place.Path());
        for (size_t i = 0; i < volumes.size(); ++i) {
            const std::string name = fs::path(volumes[i]).filename().string();
            if (i + c.removed >= volumes.size()) {
                EXPECT_EQ(after.count(name), 0u) << name;
                if (c.fetched) place.Write(name, original[name]);  // what the next start downloads again
            } else {
                EXPECT_EQ(after[name], original[name]) << name;
            }
        }
        // Judged by the driver's own report and by the disk.
        const std::string report = scratch.File(std::string(c.point) + (c.fetched ? "-fetched" : "") + ".out");
        AppProcess rerun("/bin/sh", {"-c", "exec \"$0\" extract \"$1\" > \"$2\" 2>&1", engine, volumes.front(), report},
                         {});
        rerun.Wait(30000);
        std::ifstream in(report);
        const std::string printed((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        EXPECT_NE(printed.find("summary mode=extract result=complete "), std::string::npos) << printed;
        // What a kill left of a clean extraction is only deleted, never
        // called damaged; the record of the clean end goes too.
        EXPECT_EQ(printed.find("Damaged"), std::string::npos) << printed;
        EXPECT_EQ(Tree(place.Path()), wanted);
    }
}

}  // namespace
