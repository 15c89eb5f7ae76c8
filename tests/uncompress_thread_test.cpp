#include "config/multi_lang.h"
#include "core/app_services.h"
#include "download/status.h"
#include "download/thread_events.h"
#include "download/threader.h"
#include "download/uncompress_thread.h"
#include "log/logger.h"
#include "support/log_capture.h"
#include "support/temp_dir.h"
#include "support/wx_environment.h"

#include <gtest/gtest.h>
#include <minizip/zip.h>
#include <wx/event.h>
#include <wx/stopwatch.h>
#include <wx/utils.h>

#include <atomic>
#include <filesystem>
#include <memory>
#include <mutex>
#include <string>
#include <sys/stat.h>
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
    int id;
    Status status;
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
        auto* threadEvent = static_cast<wxThreadEvent*>(event);
        const bool progress = threadEvent->GetPayload<Status>().GetCode() == 26;
        wxEvtHandler::QueueEvent(event);
        if (holdAtProgress && progress && !held.exchange(true)) {
            while (!wxThread::This()->TestDestroy()) wxMilliSleep(1);
        }
    }
    void OnThreadEvent(wxThreadEvent& event) {
        std::lock_guard<std::mutex> guard(mutex);
        events.push_back({event.GetId(), event.GetPayload<Status>(), postedAt[events.size()]});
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

    bool holdAtProgress = false;
    std::atomic<bool> held{false};
    std::vector<Event> events;

private:
    std::mutex mutex;
    std::vector<long> postedAt;
    wxStopWatch watch;
};

class UncompressThreadTest : public ::testing::Test {
protected:
    void TearDown() override {
        if (Current()) Threader(Ref(), &lock).Stop();
        AppServices::SetMultiLang(nullptr);
    }

    Thread** Ref() { return reinterpret_cast<Thread**>(&thread); }
    UncompressThread* Current() {
        wxCriticalSectionLocker locker(lock);
        return thread;
    }
    void Create(const std::vector<std::string>& paths) {
        std::vector<wxString> archives;
        for (const std::string& p : paths) archives.push_back(wxString::FromUTF8(p));
        thread = new UncompressThread(archives, &sink, &thread, &lock);
    }
    void WaitAndCollect() {
        while (Current()) wxMilliSleep(1);
        Collect();
    }
    // The toolkit hands out one pending event per call.
    void Collect() {
        while (sink.events.size() < sink.Posted()) sink.ProcessPendingEvents();
    }
    // Runs the whole extraction and collects its events.
    void Run(const std::vector<std::string>& paths) {
        Create(paths);
        ASSERT_TRUE(Threader(Ref(), &lock).Start());
        WaitAndCollect();
    }
    std::string Log() { return captured.Text(); }
    static size_t Count(const std::string& text, const std::string& what) {
        size_t n = 0;
        for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
        return n;
    }
    // 25 first, one end event last, every event with the same message.
    void ExpectFraming(int lastCode, const wxString& message) {
        ASSERT_GE(sink.events.size(), 2u);
        EXPECT_EQ(sink.events.front().id, ThreadEvents::UncompressStatusId());
        EXPECT_EQ(sink.events.front().status.GetCode(), 25);
        const int lastId = lastCode == 28 ? ThreadEvents::UncompressCompleteId() : ThreadEvents::UncompressStoppedId();
        EXPECT_EQ(sink.events.back().id, lastId);
        EXPECT_EQ(sink.events.back().status.GetCode(), lastCode);
        for (size_t i = 1; i + 1 < sink.events.size(); ++i) {
            EXPECT_EQ(sink.events[i].id, ThreadEvents::UncompressStatusId());
            EXPECT_EQ(sink.events[i].status.GetCode(), 26);
        }
        for (const Event& e : sink.events) EXPECT_EQ(e.status.GetMessage(), message);
    }

    TempDir dir;
    LogCapture captured;
    wxCriticalSection lock;
    UncompressThread* thread = nullptr;
    Sink sink;
};

const wxString kMissingText = "${S_UNCOMPRESSING}";

TEST_F(UncompressThreadTest, ExtractsNextToEachArchiveAndDeletesIt) {
    const std::string readme = Filler(5000, 1), dll = Filler(70000, 2), other = Filler(300, 3);
    const std::string a = dir.Write("pkg/a.zip", ZipBytes(dir, {{"docs/", ""},
                                                                {"docs/sub/", ""},
                                                                {"readme.txt", readme},
                                                                {"bin/x.dll", dll, 0, true},
                                                                {"lib\\y.txt", other}}));
    const std::string b = dir.Write("pkg/more/b.zip", ZipBytes(dir, {{"b.txt", other}}));
    Run({a, b});

    EXPECT_EQ(dir.Read("pkg/readme.txt"), readme);
    EXPECT_EQ(dir.Read("pkg/bin/x.dll"), dll);
    EXPECT_EQ(dir.Read("pkg/lib/y.txt"), other);  // backslash separators accepted
    EXPECT_EQ(dir.Read("pkg/more/b.txt"), other);
    EXPECT_TRUE(fs::is_directory(dir.File("pkg/docs/sub")));
    EXPECT_FALSE(fs::exists(a));
    EXPECT_FALSE(fs::exists(b));
    EXPECT_EQ(Log(), "");  // folder entries are not failed files

    ExpectFraming(28, kMissingText);
    const uint64_t total = readme.size() + dll.size() + 2 * other.size();
    EXPECT_EQ(sink.events.back().status.GetTotalSize(), total);
    EXPECT_EQ(sink.events.back().status.GetTotalDone(), total);
    EXPECT_EQ(sink.events.front().status.GetTotalSize(), 0u);
}

TEST_F(UncompressThreadTest, JoinsSplitVolumes) {
    struct Case {
        const char* name;
        std::vector<std::string> volumes;  // file names of the parts, in order
        std::vector<size_t> listed;        // which of them the window passes
        std::string junk;                  // an extra file that must stay out of the join
        size_t openFailures;               // listed later volumes, gone after the join
    };
    const Case cases[] = {
        {"three volumes, all listed", {"data.zip.001", "data.zip.002", "data.zip.003"}, {0, 1, 2}, "", 2},
        {"gap in the numbers", {"data.zip.001", "data.zip.002"}, {0}, "data.zip.004", 0},
        {"upper-case first volume", {"DATA.ZIP.001", "DATA.ZIP.002"}, {0, 1}, "", 1},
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
        const std::string log = folder.Read("run.log");
        EXPECT_EQ(Count(log, "[E] Failed to open compressed file\n"), c.openFailures);
        EXPECT_EQ(Count(log, "[E] Fail to open compressed file for extract\n"), c.openFailures);
        EXPECT_EQ(Count(log, "[E] "), 2 * c.openFailures);
        ExpectFraming(28, kMissingText);
        EXPECT_EQ(sink.events.back().status.GetTotalDone(), one.size() + two.size());
    }
}

TEST_F(UncompressThreadTest, AFailedJoinKeepsTheRemainingVolumes) {
    const std::string whole = ZipBytes(dir, {{"one.txt", Filler(30000, 9)}});
    const std::string first = dir.Write("pkg/data.zip.001", whole.substr(0, 1000));
    fs::create_directories(dir.File("pkg/data.zip.002"));  // exists, cannot be read
    const std::string third = dir.Write("pkg/data.zip.003", whole.substr(1000));
    Run({first});

    EXPECT_EQ(dir.Read("pkg/data.zip.003"), whole.substr(1000));
    EXPECT_TRUE(fs::is_directory(dir.File("pkg/data.zip.002")));
    EXPECT_FALSE(fs::exists(first));
    EXPECT_EQ(Count(Log(), "[E] Fail to join split volume : " + dir.File("pkg/data.zip.002") + "\n"), 1u);
    ExpectFraming(28, kMissingText);
}

TEST_F(UncompressThreadTest, BrokenArchivesAreLoggedAndSkipped) {
    const std::string good = Filler(3000, 6), first = "stored entry whose bytes get damaged";
    const std::string unopenable = dir.Write("pkg/noise.zip", Filler(2000, 7));
    std::string damagedBytes = ZipBytes(dir, {{"first.txt", first, 0, true}, {"second.txt", good}});
    damagedBytes[damagedBytes.find("whose")] = 'W';  // CRC no longer matches
    const std::string damaged = dir.Write("pkg/damaged.zip", damagedBytes);
    const std::string fine = dir.Write("pkg/fine.zip", ZipBytes(dir, {{"fine.txt", good}}));
    Run({unopenable, damaged, fine});

    const std::string log = Log();
    EXPECT_EQ(Count(log, "[E] Failed to open compressed file\n"), 1u);
    EXPECT_EQ(Count(log, "[E] Fail to open compressed file for extract\n"), 1u);
    EXPECT_EQ(Count(log, "[E] Fail to read file in compressed file : first.txt\n"), 1u);
    EXPECT_EQ(dir.Read("pkg/second.txt"), good);  // the rest of the damaged archive still comes out
    EXPECT_EQ(dir.Read("pkg/fine.txt"), good);
    for (const std::string& p : {unopenable, damaged, fine}) EXPECT_FALSE(fs::exists(p)) << p;
    ExpectFraming(28, kMissingText);
    EXPECT_EQ(sink.events.back().status.GetTotalSize(), first.size() + 2 * good.size());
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

TEST_F(UncompressThreadTest, ProgressIsThrottledAndCarriesTheLanguageText) {
    MultiLang lang;
    lang.AddText("S_UNCOMPRESSING", "Extracting files");
    AppServices::SetMultiLang(&lang);
    std::vector<ZipEntry> entries;
    for (int i = 0; i < 8; ++i) entries.push_back({"part" + std::to_string(i), Filler(1 << 20, i)});
    const std::string archive = dir.Write("pkg/big.zip", ZipBytes(dir, entries));

    Create({archive});
    wxMilliSleep(250);  // the throttle opens 200 ms after the thread was made
    ASSERT_TRUE(Threader(Ref(), &lock).Start());
    WaitAndCollect();

    ExpectFraming(28, "Extracting files");
    ASSERT_GE(sink.events.size(), 3u);  // at least one progress event
    uint64_t done = 0;
    for (size_t i = 1; i + 1 < sink.events.size(); ++i) {
        const Event& e = sink.events[i];
        EXPECT_GT(e.status.GetTotalDone(), done);
        EXPECT_LE(e.status.GetTotalDone(), e.status.GetTotalSize());
        done = e.status.GetTotalDone();
        if (i > 1) {
            EXPECT_GE(e.postedAt - sink.events[i - 1].postedAt, 195);
        }
    }
    EXPECT_EQ(sink.events.back().status.GetTotalDone(), 8u << 20);
}

TEST_F(UncompressThreadTest, StopInTheMiddleKeepsTheCurrentArchive) {
    const std::string big = Filler(2 << 20, 8);
    const std::string first = dir.Write("pkg/first.zip", ZipBytes(dir, {{"big.txt", big}, {"after.txt", "a"}}));
    const std::string second = dir.Write("pkg/second.zip", ZipBytes(dir, {{"second.txt", "s"}}));
    sink.holdAtProgress = true;
    Create({first, second});
    wxMilliSleep(250);
    ASSERT_TRUE(Threader(Ref(), &lock).Start());
    while (!sink.held) wxMilliSleep(1);
    EXPECT_TRUE(Threader(Ref(), &lock).Stop());
    EXPECT_EQ(Current(), nullptr);
    Collect();

    ExpectFraming(27, kMissingText);
    EXPECT_TRUE(fs::exists(first));
    EXPECT_TRUE(fs::exists(second));
    EXPECT_LT(fs::file_size(dir.File("pkg/big.txt")), big.size());
    EXPECT_FALSE(fs::exists(dir.File("pkg/after.txt")));
    EXPECT_FALSE(fs::exists(dir.File("pkg/second.txt")));
    EXPECT_EQ(Log(), "");
}

}  // namespace
