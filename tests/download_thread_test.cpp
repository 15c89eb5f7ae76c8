// DownloadThread against the loopback file server with its fault modes:
// real files, real sockets, the real worker thread. Events go to a plain
// wxEvtHandler and are collected by pumping the pending-event queue.

#include "core/app_services.h"
#include "download/download_item.h"
#include "download/download_thread.h"
#include "download/engine_options.h"
#include "download/rate_pacer.h"
#include "download/notification_code.h"
#include "download/notification_line.h"
#include "download/run_events.h"
#include "log/logger.h"
#include "support/sha256_hex.h"
#include "support/curl_wx_environment.h"
#include "support/random_bytes.h"
#include "support/same_file.h"
#include "support/fetch_limits.h"
#include "support/small_disk.h"
#include "support/temp_dir.h"
#include "support/test_server.h"

#include <gtest/gtest.h>
#include <sys/socket.h>
#include <netinet/in.h>
#include <arpa/inet.h>
#include <wx/app.h>
#include <wx/event.h>
#include <wx/filefn.h>
#include <wx/thread.h>
#include <wx/utils.h>

#include <curl/curl.h>
#include <openssl/evp.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace {

const auto* const kEnv = ::testing::AddGlobalTestEnvironment(new CurlWxEnvironment);

uint64_t FileSize(const std::string& path) {
    struct stat info;
    return stat(path.c_str(), &info) == 0 ? static_cast<uint64_t>(info.st_size) : 0;
}

// Stands in for the window: keeps every status it receives, in order.
class Collector : public wxEvtHandler {
public:
    struct Received {
        std::string id;  // NotificationLine::event
        NotificationLine status;
    };
    Collector() { Bind(wxEVT_THREAD, &Collector::OnThreadEvent, this); }
    std::vector<Received> received;
    std::vector<int> Codes() const {
        std::vector<int> codes;
        for (const auto& r : received) codes.push_back(r.status.code);
        return codes;
    }
    // Codes without the progress statuses (3).
    std::vector<int> Milestones() const {
        std::vector<int> codes;
        for (int c : Codes())
            if (c != 3) codes.push_back(c);
        return codes;
    }

private:
    void OnThreadEvent(wxThreadEvent& event) {
        NotificationLine line = NotificationLine::Of(RunEvents::Of(event));
        received.push_back({line.event, line});
    }
};

class DownloadThreadTest : public ::testing::Test {
protected:
    void SetUp() override {
        logger = std::make_unique<Logger>();
        ASSERT_TRUE(logger->Open(logDir.File("test.log")));
        AppServices::SetLogger(logger.get());
        served.Write("config.xml", "<config/>");
        server = std::make_unique<TestServer>("file_server.py", std::vector<std::string>{"--root", served.Path()});
        probeUrl = server->Url("config.xml");
    }
    void TearDown() override {
        if (thread) thread->StopAndJoin();
        Pump();
        AppServices::SetLogger(nullptr);
    }

    // A served file of n bytes; answers its content.
    std::string Serve(const std::string& name, size_t n, unsigned seed = 1) {
        std::string content = RandomBytes(n, seed);
        served.Write(name, content);
        return content;
    }
    void Add(const std::string& urlPath, const std::string& local, uint64_t size, uint64_t downloaded = 0) {
        items.push_back(std::make_shared<DownloadItem>("group", "id", out.File(local), server->Url(urlPath), size,
                                                       downloaded));
    }
    void Start() {
        thread = std::make_unique<DownloadThread>(&items, &window, probeUrl, options);
        ASSERT_TRUE(thread->Start());
    }
    // wxInitializer provides a console application object, which
    // dispatches the events queued to every handler.
    void Pump() { wxAppConsole::GetInstance()->ProcessPendingEvents(); }
    // Pumps events until pred holds or the limit passes; answers pred.
    bool PumpUntil(const std::function<bool()>& pred, int limitMillis = 30000) {
        auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(limitMillis);
        while (!pred() && std::chrono::steady_clock::now() < end) {
            Pump();
            wxMilliSleep(2);
        }
        Pump();
        return pred();
    }
    bool Finished() {
        for (const auto& r : window.received)
            if (r.id == "download_stopped" || r.id == "download_complete") {
                // The last event is the body's last act: the join is short.
                thread->Join();
                return true;
            }
        return false;
    }
    // Runs the list to its end; answers the milestone codes.
    std::vector<int> Run() {
        Start();
        EXPECT_TRUE(PumpUntil([&] { return Finished(); }, 90000));
        return window.Milestones();
    }
    std::string Log() { return logDir.Read("test.log"); }
    std::string Stats() {
        std::vector<char> body;
        CURLer().Fetch(server->Url("_stats"), body);
        return std::string(body.data());
    }
    // The run's failure status; null when it posted none.
    const NotificationLine* FailureStatus() const {
        for (const auto& r : window.received)
            if (r.status.code == NotificationCode::kDownloadFailed) return &r.status;
        return nullptr;
    }
    static size_t Count(const std::string& text, const std::string& what) {
        size_t n = 0;
        for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
        return n;
    }
    // The counters /_stats keeps for one path.
    std::string StatsOf(const std::string& path) {
        std::string all = Stats();
        size_t at = all.find("\"" + path + "\": {");
        if (at == std::string::npos) return "";
        return all.substr(at, all.find('}', at) - at + 1);
    }

    TempDir served, out, logDir;
    std::unique_ptr<Logger> logger;
    std::unique_ptr<TestServer> server;
    DownloadItemList items;
    Collector window;
    wxString probeUrl;
    // What the next thread starts with.
    EngineOptions options;
    std::unique_ptr<DownloadThread> thread;
};

TEST_F(DownloadThreadTest, EmptyListCompletesAtOnce) {
    EXPECT_EQ(Run(), std::vector<int>({0}));
    ASSERT_EQ(window.received.size(), 1u);
    EXPECT_EQ(window.received[0].id, "download_complete");
    EXPECT_EQ(window.received[0].status.figures.totalSize, 0u);
    EXPECT_EQ(window.received[0].status.figures.totalDone, 0u);
}

// Several files, each with a different state on disk; all end identical to
// the served ones.
TEST_F(DownloadThreadTest, DownloadsAndResumesFiles) {
    const std::string a = Serve("a.bin", 1500000, 1);
    const std::string b = Serve("sub/b.bin", 5000, 2);
    const std::string c = Serve("c.bin", 3000, 3);
    const std::string d = Serve("d.bin", 70000, 4);
    const std::string e = Serve("e.bin", 9000, 5);
    const std::string f = Serve("f.bin", 9000, 6);
    out.Write("b.bin", b.substr(0, 1000));  // 1000 of 5000 on disk
    out.Write("c.bin", c);                   // complete already
    out.Write("e.bin", e.substr(0, 3000) + "uncounted tail");
    out.Write("f.bin", f.substr(0, 2000));  // shorter than its count
    const std::string g = Serve("g.bin", 9000, 15);
    const std::string h = Serve("h.bin", 9000, 16);
    out.Write("g.bin", std::string(9500, 'x'));  // longer than its size: another version
    out.Write("h.bin", h + "tail");              // complete with a tail
    Add("a.bin", "a.bin", a.size());
    Add("sub/b.bin", "b.bin", b.size(), 1000);
    Add("c.bin", "c.bin", c.size(), c.size());
    Add("d.bin", "zero.bin", 0);  // size unknown: counts as complete
    Add("_f/norange/d.bin", "d.bin", d.size(), 0);
    Add("e.bin", "e.bin", e.size(), 3000);
    Add("f.bin", "f.bin", f.size(), 4000);
    Add("g.bin", "g.bin", g.size(), 9500);
    Add("h.bin", "h.bin", h.size(), h.size());

    EXPECT_EQ(Run(), std::vector<int>({1, 20, 2, 20, 1, 20, 2, 20, 2, 20, 1, 20, 0}));
    EXPECT_TRUE(SameFile(out.Read("g.bin"), g));
    EXPECT_TRUE(SameFile(out.Read("h.bin"), h));
    EXPECT_EQ(StatsOf("/h.bin"), "");
    EXPECT_NE(Log().find("File longer than its size, starting it again"), std::string::npos);
    EXPECT_TRUE(SameFile(out.Read("a.bin"), a));
    EXPECT_TRUE(SameFile(out.Read("b.bin"), b));
    EXPECT_TRUE(SameFile(out.Read("c.bin"), c));
    EXPECT_TRUE(SameFile(out.Read("d.bin"), d));
    EXPECT_TRUE(out.Read("zero.bin").empty());
    EXPECT_TRUE(SameFile(out.Read("e.bin"), e));
    EXPECT_TRUE(SameFile(out.Read("f.bin"), f));
    EXPECT_NE(StatsOf("/f.bin").find("\"range\": \"bytes=2000-8999\""), std::string::npos);
    EXPECT_NE(StatsOf("/sub/b.bin").find("\"count\": 1, \"get\": 1, \"head\": 0, \"range\": \"bytes=1000-4999\""),
              std::string::npos)
        << StatsOf("/sub/b.bin");
    EXPECT_EQ(StatsOf("/c.bin"), "");  // nothing requested for a complete file

    // The start of b carries its partial state; the completion carries the job.
    const NotificationLine* resumed = nullptr;
    for (const auto& r : window.received)
        if (r.status.code == 2 && !resumed) resumed = &r.status;
    ASSERT_NE(resumed, nullptr);
    EXPECT_EQ(resumed->figures.fileDone, 1000u);
    EXPECT_EQ(resumed->figures.fileSize, 5000u);
    EXPECT_EQ(resumed->figures.fileGroup, "group");
    const NotificationLine& last = window.received.back().status;
    EXPECT_EQ(last.figures.totalSize, a.size() + b.size() + c.size() + d.size() + e.size() + f.size() + g.size() + h.size());
    EXPECT_EQ(last.figures.totalDone, last.figures.totalSize);
    for (const auto& r : window.received) {
        if (r.status.code == 20) {
            EXPECT_EQ(r.status.message, r.status.figures.fileUrl);
        }
        EXPECT_EQ(r.id, r.status.code == 0 ? "download_complete" : "download_status");
    }
}

// Many small files in one run: every status but the progress ones (3)
// follows from the list alone, so the window sees the same order and the
// same figures however the files are fetched. Progress statuses depend on
// timing; they stay inside the file under way and never go back.
TEST_F(DownloadThreadTest, ManySmallFilesGiveTheSameStatusesInOrder) {
    struct Expected {
        std::string id;
        int code;
        uint64_t totalDone;
        uint64_t fileDone;
        uint64_t fileSize;
        std::string url;
        std::string message;
    };
    const int kFiles = 150;
    std::vector<std::string> contents;
    std::vector<uint64_t> onDisk;
    uint64_t totalSize = 0;
    for (int i = 0; i < kFiles; ++i) {
        const std::string name = "s" + std::to_string(i) + ".bin";
        contents.push_back(Serve(name, 1 + (i * 7919) % 70000, 100 + i));
        const uint64_t size = i == 40 ? 0 : contents.back().size();  // 40: size unknown
        uint64_t have = 0;
        if (i % 7 == 3) have = size;                       // complete already
        if (i % 5 == 1 && size > 10) have = size / 3;      // continued
        if (have > 0) out.Write(name, contents.back().substr(0, have));
        Add(name, name, size, have);
        onDisk.push_back(have);
        totalSize += size;
    }

    std::vector<Expected> expected;
    uint64_t done = 0;
    for (uint64_t have : onDisk) done += have;
    for (int i = 0; i < kFiles; ++i) {
        const DownloadItem& item = *items[i];
        if (onDisk[i] >= item.GetSize()) continue;
        const std::string url = item.GetUrl().ToStdString();
        expected.push_back({"download_status", onDisk[i] == 0 ? 1 : 2, done, onDisk[i], item.GetSize(),
                            url, ""});
        done += item.GetSize() - onDisk[i];
        expected.push_back({"download_status", 20, done, item.GetSize(), item.GetSize(), url, url});
    }
    const DownloadItem& last = *items.back();
    expected.push_back({"download_complete", 0, done, last.GetSize(), last.GetSize(),
                        last.GetUrl().ToStdString(), ""});

    // Fewer descriptors than files: each file must be closed when it is done.
    struct rlimit saved {};
    ASSERT_EQ(getrlimit(RLIMIT_NOFILE, &saved), 0);
    struct rlimit low = saved;
    low.rlim_cur = std::min<rlim_t>(saved.rlim_cur, 100);
    ASSERT_EQ(setrlimit(RLIMIT_NOFILE, &low), 0);
    Run();
    setrlimit(RLIMIT_NOFILE, &saved);
    std::vector<Expected> got;
    uint64_t previousDone = 0;
    std::string under;  // the url between its start and its end
    for (const auto& r : window.received) {
        const NotificationLine& s = r.status;
        EXPECT_EQ(s.figures.totalSize, totalSize);
        EXPECT_GE(s.figures.totalDone, previousDone);
        previousDone = s.figures.totalDone;
        EXPECT_EQ(s.figures.fileGroup, "group");
        if (s.code == 3) {
            EXPECT_EQ(s.figures.fileUrl.ToStdString(), under);
            EXPECT_LE(s.figures.fileDone, s.figures.fileSize);
            continue;
        }
        if (s.code == 1 || s.code == 2) under = s.figures.fileUrl.ToStdString();
        if (s.code == 20) under.clear();
        got.push_back({r.id, s.code, s.figures.totalDone, s.figures.fileDone, s.figures.fileSize,
                       s.figures.fileUrl.ToStdString(), s.message.ToStdString()});
    }
    ASSERT_EQ(got.size(), expected.size());
    for (size_t i = 0; i < got.size(); ++i) {
        SCOPED_TRACE("status " + std::to_string(i) + ", code " + std::to_string(expected[i].code) + ", " +
                     expected[i].url);
        EXPECT_EQ(got[i].id, expected[i].id);
        EXPECT_EQ(got[i].code, expected[i].code);
        // A file's start tells where it started, even when it was fetched
        // ahead of its turn; the totals may be further on than one after
        // another, never behind it. The end of the run is exact.
        EXPECT_EQ(got[i].fileDone, expected[i].fileDone);
        if (got[i].code == 0) {
            EXPECT_EQ(got[i].totalDone, expected[i].totalDone);
        } else {
            EXPECT_GE(got[i].totalDone, expected[i].totalDone);
            EXPECT_LE(got[i].totalDone, totalSize);
        }
        EXPECT_EQ(got[i].fileSize, expected[i].fileSize);
        EXPECT_EQ(got[i].url, expected[i].url);
        EXPECT_EQ(got[i].message, expected[i].message);
    }
    for (int i = 0; i < kFiles; ++i) {
        SCOPED_TRACE(i);
        if (i == 40) continue;
        EXPECT_TRUE(SameFile(out.Read("s" + std::to_string(i) + ".bin"), contents[i]));
    }
}

// A resumed file whose server ignores the range starts again from byte 0
// instead of growing behind the partial data; a range that starts elsewhere
// is refused without touching the file.
TEST_F(DownloadThreadTest, WholeAnswerToRangeRestartsFile) {
    const std::string a = Serve("a.bin", 200000, 5);
    out.Write("a.bin", a.substr(0, 50000));
    Add("_f/norange/a.bin", "a.bin", a.size(), 50000);
    EXPECT_EQ(Run(), std::vector<int>({2, 20, 0}));
    EXPECT_TRUE(SameFile(out.Read("a.bin"), a));
    EXPECT_NE(Log().find("Server ignored the range of http accessor"), std::string::npos);
}

TEST_F(DownloadThreadTest, FailingFileEndsRunAfterThreeAttempts) {
    struct Case {
        const char* name;
        const char* path;
        const char* logged;
        size_t attempts;
        const char* key;
        const char* detail;
    };
    const Case cases[] = {
        {"404", "_f/404/a.bin", "[E] Unexpected http status code of http accessor [404]", 3, "E_HTTP_STATUS", "404"},
        {"500", "_f/500/a.bin", "[E] Unexpected http status code of http accessor [500]", 3, "E_HTTP_STATUS", "500"},
        // The first answer grew the file, so three more count after it.
        {"short body", "_f/norange,nolength/short.bin", "[E] Transfer of http accessor ended early : 100 of 9000 bytes",
         4, "E_UNEXPECTED", ""},
    };
    Serve("a.bin", 9000, 6);
    Serve("next.bin", 100, 7);
    Serve("short.bin", 100, 14);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        items.clear();
        window.received.clear();
        std::vector<char> ignored;
        CURLer().Fetch(server->Url("_reset"), ignored);
        Add(c.path, std::string(c.name) + ".bin", 9000);
        Add("next.bin", std::string(c.name) + ".next", 100);
        EXPECT_EQ(Run(), std::vector<int>({1, 30, 21}));
        const NotificationLine* failure = FailureStatus();
        ASSERT_NE(failure, nullptr);
        EXPECT_EQ(failure->message, c.key);
        EXPECT_EQ(failure->detail, c.detail);
        EXPECT_EQ(window.received.back().id, "download_stopped");
        EXPECT_EQ(Count(Log(), c.logged), c.attempts) << Log();
        const std::string gets = "\"get\": " + std::to_string(c.attempts);
        const std::string servedPath = std::string(c.path).substr(std::string(c.path).rfind('/'));
        EXPECT_NE(StatsOf(servedPath).find(gets), std::string::npos) << Stats();
        // Each failed attempt was followed by a probe that answered (a probe
        // on a connection the server just closed may ask twice).
        const std::string probes = StatsOf("/config.xml");
        const size_t at = probes.find("\"get\": ");
        ASSERT_NE(at, std::string::npos) << Stats();
        EXPECT_GE(std::stoul(probes.substr(at + 7)), c.attempts) << Stats();
        // The next file may have been fetched ahead meanwhile, once; it is
        // never reported.
        const std::string next = StatsOf("/next.bin");
        EXPECT_TRUE(next.empty() || next.find("\"get\": 1,") != std::string::npos) << next;
        if (std::string(c.name) != "short body") {
            EXPECT_EQ(FileSize(out.File(std::string(c.name) + ".bin")), 0u);  // no error page in the file
        }
        logDir.Write("test.log", "");
    }
}

// The file changed on the server between the size query and the download.
// Whatever the server's answer (a range with its total, a whole file with
// or without a length), the file is never counted complete, never grows past
// the size it was asked for, and bytes from before the change stay.
TEST_F(DownloadThreadTest, FileChangedOnServerIsNeverComplete) {
    struct Case {
        const char* name;
        long change;        // served length minus the queried size
        uint64_t onDisk;    // bytes from an earlier run
        const char* modes;  // file server fault modes, or ""
        const char* logged;
    };
    const Case cases[] = {
        {"grew by 1", 1, 0, "", "Size of http accessor differs : 9001 bytes served, 9000 bytes expected"},
        {"grew by 10", 10, 0, "", "Size of http accessor differs : 9010 bytes served, 9000 bytes expected"},
        {"shrank", -7, 0, "", "Size of http accessor differs : 8993 bytes served, 9000 bytes expected"},
        {"grew by 1, resumed", 1, 4000, "", "Size of http accessor differs : 9001 bytes served"},
        {"grew by 10, resumed", 10, 4000, "", "Size of http accessor differs : 9010 bytes served"},
        {"shrank, resumed", -7, 4000, "", "Size of http accessor differs : 8993 bytes served"},
        {"grew, whole answer", 10, 4000, "norange", "Size of http accessor differs : 9010 bytes served"},
        {"grew, no length", 1, 0, "norange,nolength", "Answer of http accessor longer than the file"},
        {"grew, no length, resumed", 10, 4000, "norange,nolength", "Answer of http accessor longer than the file"},
        {"shrank, no length", -7, 0, "norange,nolength", "Transfer of http accessor ended early : 8993 of 9000"},
    };
    const uint64_t queried = 9000;
    int n = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        items.clear();
        window.received.clear();
        logDir.Write("test.log", "");
        const std::string name = "changed" + std::to_string(n++) + ".bin";
        const std::string before = RandomBytes(queried, 20);
        const std::string now = Serve(name, static_cast<size_t>(static_cast<long>(queried) + c.change), 20);
        if (c.onDisk > 0) out.Write(name, before.substr(0, c.onDisk));
        Add(*c.modes ? std::string("_f/") + c.modes + "/" + name : name, name, queried, c.onDisk);
        const std::vector<int> codes = Run();
        ASSERT_FALSE(codes.empty());
        EXPECT_EQ(codes.back(), 21);
        EXPECT_EQ(std::count(codes.begin(), codes.end(), 20), 0);
        EXPECT_NE(Log().find(c.logged), std::string::npos) << Log();
        const std::string got = out.Read(name);
        EXPECT_LT(got.size(), queried);
        // What stays on disk is a prefix of both versions, so nothing wrong
        // is ever counted.
        EXPECT_EQ(got, before.substr(0, got.size()));
        // An answer that announces its length is refused before a byte of it
        // is written: the bytes from the earlier run stay.
        if (std::string(c.modes).find("nolength") == std::string::npos) {
            EXPECT_EQ(got.size(), c.onDisk);
        }
    }
}

// Every response closes after 120000 body bytes: each retry continues where
// the last write stopped, and the file ends identical.
TEST_F(DownloadThreadTest, DroppedConnectionContinuesWhereWritingStopped) {
    const std::string a = Serve("a.bin", 300000, 8);
    Add("_f/drop=120000/a.bin", "a.bin", a.size());
    EXPECT_EQ(Run(), std::vector<int>({1, 20, 0}));
    EXPECT_TRUE(SameFile(out.Read("a.bin"), a));
    EXPECT_NE(StatsOf("/a.bin").find("\"get\": 3, \"head\": 0, \"range\": \"bytes=240000-299999\""), std::string::npos)
        << Stats();
    EXPECT_EQ(Count(Log(), "Transferred a partial file[18]"), 2u) << Log();
}

// The probe server goes away while the transfer is quiet: after a quiet
// second the probe fails, the run waits for the network, counting down, and
// ends with 30 and 21 once its patience is spent (not before).
TEST_F(DownloadThreadTest, LostNetworkWaitsItsPatienceThenEndsRun) {
    options.reconnectPatienceMillis = 2500;
    Serve("a.bin", 100000, 9);
    TempDir probeRoot;
    probeRoot.Write("config.xml", "<config/>");
    auto probeServer = std::make_unique<TestServer>("file_server.py", std::vector<std::string>{"--root", probeRoot.Path()});
    probeUrl = probeServer->Url("config.xml");
    Add("_f/stall/a.bin", "a.bin", 100000);
    Start();
    // Quiet seconds pass with a working probe; then the network is gone.
    ASSERT_TRUE(PumpUntil([&] { return Count(StatsOf("/a.bin"), "\"get\": 1") == 1; }));
    wxMilliSleep(1500);
    const auto lost = std::chrono::steady_clock::now();
    probeServer.reset();
    ASSERT_TRUE(PumpUntil([&] { return Finished(); }));
    EXPECT_GE(std::chrono::steady_clock::now() - lost, std::chrono::milliseconds(1500)) << "gave up at once";
    const std::vector<int> codes = window.Milestones();
    ASSERT_GE(codes.size(), 4u);
    EXPECT_EQ(codes.front(), 1);
    EXPECT_NE(std::find(codes.begin(), codes.end(), 11), codes.end()) << "no count-down";
    EXPECT_EQ(std::vector<int>(codes.end() - 2, codes.end()), std::vector<int>({30, 21}));
    EXPECT_NE(Log().find("Connection check failed : Invalid code of http accessor : Couldn't connect to server[7]"),
              std::string::npos);
    EXPECT_NE(Log().find("No progress for "), std::string::npos) << Log();
    // The failure names the server that is gone.
    const NotificationLine* failure = FailureStatus();
    ASSERT_NE(failure, nullptr);
    EXPECT_EQ(failure->message, "E_SERVER_UNREACHABLE");
    EXPECT_EQ(failure->detail, wxString(server->Url("")).AfterFirst('/').AfterFirst('/').BeforeFirst('/'));
}

// A server that refuses connections for a while (not started yet): the run
// counts down between tries, 1 s then 2 s ..., and finishes by itself once
// the server is there; a stop during the count-down ends the run at once.
TEST_F(DownloadThreadTest, AServerThatComesBackIsWaitedFor) {
    const std::string a = Serve("a.bin", 200000, 21);
    // A port nobody listens on, for the server to come up on later.
    int port = 0;
    {
        const int sock = socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        ASSERT_EQ(bind(sock, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
        socklen_t length = sizeof address;
        getsockname(sock, reinterpret_cast<sockaddr*>(&address), &length);
        port = ntohs(address.sin_port);
        close(sock);
    }
    const std::string url = "http://127.0.0.1:" + std::to_string(port) + "/a.bin";
    auto countdowns = [&]() {
        std::vector<std::string> shown;
        for (const auto& r : window.received)
            if (r.status.code == 11) shown.push_back(r.status.message.ToStdString());
        return shown;
    };

    // A stop in the count-down ends the run at once.
    items.push_back(std::make_shared<DownloadItem>("g", "a", out.File("a.bin"), url, a.size(), 0));
    Start();
    ASSERT_TRUE(PumpUntil([&] { return !countdowns().empty(); }));
    const auto asked = std::chrono::steady_clock::now();
    thread->StopAndJoin();
    EXPECT_LT(std::chrono::steady_clock::now() - asked, std::chrono::seconds(10)) << "the wait outlived the stop";
    Pump();
    EXPECT_EQ(window.Milestones().back(), 21);

    // Two tries refused: the waits of 1 s and then 2 s are counted down;
    // the server comes and the run finishes by itself.
    window.received.clear();
    Start();
    ASSERT_TRUE(PumpUntil([&] { return countdowns().size() >= 3; }));
    EXPECT_EQ(countdowns()[0], "1");
    EXPECT_EQ(countdowns()[1], "2");
    TestServer late("file_server.py", {"--root", served.Path(), "--port", std::to_string(port)});
    ASSERT_TRUE(PumpUntil([&] { return Finished(); }, 60000));
    EXPECT_EQ(window.Milestones().back(), 0);
    EXPECT_TRUE(SameFile(out.Read("a.bin"), a));
    EXPECT_NE(Log().find("Reconnecting in 2 seconds : " + url), std::string::npos) << Log();
}

// A server that keeps the connection open but sends nothing: the attempt
// ends after the no-data limit and the retry continues from the bytes on
// disk.
TEST_F(DownloadThreadTest, SilentServerCostsAnAttempt) {
    options.noDataTimeoutMillis = 1500;
    const std::string a = Serve("a.bin", 100000, 10);
    out.Write("a.bin", a.substr(0, 40000));
    // The first attempt stalls; the second is served normally.
    items.push_back(std::make_shared<DownloadItem>("g", "a", out.File("a.bin"), server->Url("_f/stall/a.bin"),
                                                   a.size(), 40000));
    Start();
    ASSERT_TRUE(PumpUntil([&] { return Log().find("No data received for 1500 milliseconds") != std::string::npos; }));
    // The retry asks the same stalling URL again, from the same byte; stop it there.
    ASSERT_TRUE(PumpUntil([&] { return StatsOf("/a.bin").find("\"get\": 2") != std::string::npos; }));
    thread->StopAndJoin();
    Pump();
    // A stalled server is waited for (counted down) before the next try.
    EXPECT_EQ(window.Milestones(), std::vector<int>({2, 11, 21}));
    EXPECT_NE(StatsOf("/a.bin").find("\"range\": \"bytes=40000-99999\""), std::string::npos);
    EXPECT_TRUE(SameFile(out.Read("a.bin"), a.substr(0, 40000)));
}

// A lone answer that stalls is found within seconds, not at the no-data
// limit: the attempt ends as for a lost server, and after the patience the
// run fails naming the server.
TEST_F(DownloadThreadTest, AStalledAnswerEndsTheAttemptWithinSeconds) {
    options.reconnectPatienceMillis = 0;
    const std::string a = Serve("a.bin", 100000, 10);
    out.Write("a.bin", a.substr(0, 40000));
    items.push_back(std::make_shared<DownloadItem>("g", "a", out.File("a.bin"), server->Url("_f/stall/a.bin"),
                                                   a.size(), 40000));
    EXPECT_EQ(Run(), std::vector<int>({2, 30, 21}));
    const std::string log = Log();
    EXPECT_NE(log.find("Every answer of http accessor trickles below 2048 bytes per second, url : " +
                       server->Url("_f/stall/a.bin")),
              std::string::npos)
        << log;
    EXPECT_EQ(log.find("No data received"), std::string::npos) << log;
    ASSERT_NE(FailureStatus(), nullptr);
    EXPECT_EQ(FailureStatus()->message, "E_SERVER_UNREACHABLE");
    EXPECT_EQ(FailureStatus()->detail, CURLer::ServerOf(server->Url("a.bin")));
    EXPECT_TRUE(SameFile(out.Read("a.bin"), a.substr(0, 40000)));
}

// When every answer trickles, no connection is better than another: the run
// goes into the count-down, its bytes are no progress, and once the patience
// is spent it fails naming the server.
TEST_F(DownloadThreadTest, EveryAnswerTricklingEndsAsALostServer) {
    options.reconnectPatienceMillis = 3000;
    const std::string a = Serve("a.bin", 100000, 12);
    Add("_f/rate=1/a.bin", "a.bin", a.size());
    const std::vector<int> codes = Run();
    ASSERT_GE(codes.size(), 4u);
    EXPECT_EQ(codes.front(), 1);
    EXPECT_EQ(std::vector<int>(codes.end() - 2, codes.end()), std::vector<int>({30, 21}));
    EXPECT_NE(std::find(codes.begin(), codes.end(), 11), codes.end()) << "a count-down before the end";
    ASSERT_NE(FailureStatus(), nullptr);
    EXPECT_EQ(FailureStatus()->message, "E_SERVER_UNREACHABLE");
    EXPECT_EQ(FailureStatus()->detail, CURLer::ServerOf(server->Url("a.bin")));
    EXPECT_GE(Count(Log(), "Every answer of http accessor trickles"), 2u) << Log();
}

TEST_F(DownloadThreadTest, StopDuringTransfer) {
    const std::string a = Serve("a.bin", 2000000, 11);
    Add("_f/rate=400000/a.bin", "a.bin", a.size());
    Add("a.bin", "b.bin", a.size());
    Start();
    ASSERT_TRUE(PumpUntil([&] { return FileSize(out.File("a.bin")) > 100000; }));
    thread->StopAndJoin();
    EXPECT_FALSE(thread->IsRunning());  // the body has returned when the join does
    Pump();
    EXPECT_EQ(window.Milestones(), std::vector<int>({1, 21}));
    EXPECT_EQ(window.received.back().id, "download_stopped");
    // Files are closed, the partial file holds exactly what was counted.
    EXPECT_FALSE(items[0]->IsOutputOpen());
    EXPECT_FALSE(items[1]->IsOutputOpen());
    const uint64_t done = items[0]->GetDownloaded();
    EXPECT_LT(done, a.size());
    EXPECT_TRUE(SameFile(out.Read("a.bin"), a.substr(0, done)));
}

// Pause parks the worker and its transfer; resume continues the same
// request at the same byte.
TEST_F(DownloadThreadTest, PauseThenResumeContinuesSameTransfer) {
    const std::string a = Serve("a.bin", 1500000, 12);
    Add("_f/rate=1000000/a.bin", "a.bin", a.size());
    Start();
    ASSERT_TRUE(PumpUntil([&] { return FileSize(out.File("a.bin")) > 200000; }));
    ASSERT_TRUE(thread->Pause());
    EXPECT_TRUE(thread->Pause());  // already paused
    // Whatever was under way settles; then nothing moves.
    wxMilliSleep(300);
    const uint64_t parked = FileSize(out.File("a.bin"));
    wxMilliSleep(700);
    EXPECT_EQ(FileSize(out.File("a.bin")), parked);
    EXPECT_EQ(items[0]->GetDownloaded(), parked);
    ASSERT_TRUE(thread->Resume());
    ASSERT_TRUE(PumpUntil([&] { return Finished(); }));

    EXPECT_EQ(window.Milestones(), std::vector<int>({1, 10, 2, 20, 0}));
    EXPECT_TRUE(SameFile(out.Read("a.bin"), a));
    // One request: the transfer went on rather than starting again.
    EXPECT_NE(StatsOf("/a.bin").find("\"count\": 1,"), std::string::npos) << Stats();
    for (const auto& r : window.received)
        if (r.status.code == 10 || r.status.code == 2) {
            EXPECT_LE(r.status.figures.fileDone, parked);
        }
}

// Files with a SHA-256 digest: checked as the bytes arrive, a continued file
// from the bytes on disk first; a mismatch logs both digests and fetches the
// file once more from byte 0, a second one fails the run with "E_VERIFY".
TEST_F(DownloadThreadTest, CheckedFilesMatchTheirDigestOrAreFetchedOnceMore) {
    const std::string a = Serve("a.bin", 300000, 17);
    Serve("next.bin", 1000, 18);
    std::string spoiled = a.substr(0, 120000);
    spoiled[5000] ^= 0x55;
    const std::string right = Sha256Hex(a);
    const std::string wrong = Sha256Hex("something else");
    struct Case {
        const char* name;
        const char* path;     // served path of a.bin
        std::string onDisk;   // what a.bin holds before the run
        std::string digest;
        std::vector<int> milestones;
        int gets;             // requests for a.bin
        int mismatches;       // logged
        const char* lastRange;
    } cases[] = {
        {"right digest", "a.bin", "", right, {1, 20, 1, 20, 0}, 1, 0, "bytes=0-299999"},
        {"continued from good bytes", "a.bin", a.substr(0, 120000), right, {2, 20, 1, 20, 0}, 1, 0,
         "bytes=120000-299999"},
        {"continued from spoiled bytes", "a.bin", spoiled, right, {2, 1, 20, 1, 20, 0}, 2, 1, "bytes=0-299999"},
        {"continued, range ignored", "_f/norange/a.bin", spoiled, right, {2, 20, 1, 20, 0}, 1, 0, ""},
        {"complete and good", "a.bin", a, right, {1, 20, 0}, 0, 0, ""},
        {"complete and spoiled", "a.bin", spoiled + a.substr(120000), right, {1, 20, 1, 20, 0}, 1, 1,
         "bytes=0-299999"},
        {"wrong digest", "a.bin", "", wrong, {1, 1, 30, 21}, 2, 2, "bytes=0-299999"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        items.clear();
        window.received.clear();
        logDir.Write("test.log", "");
        std::vector<char> ignored;
        CURLer().Fetch(server->Url("_reset"), ignored);
        std::remove(out.File("a.bin").c_str());
        std::remove(out.File("next.bin").c_str());
        if (!c.onDisk.empty()) out.Write("a.bin", c.onDisk);
        items.push_back(std::make_shared<DownloadItem>("group", "id", out.File("a.bin"), server->Url(c.path), a.size(),
                                                       c.onDisk.size(), wxString(c.digest)));
        Add("next.bin", "next.bin", 1000);

        EXPECT_EQ(Run(), c.milestones);
        const std::string stats = StatsOf("/a.bin");
        EXPECT_EQ(Count(stats, "\"get\": " + std::to_string(c.gets) + ","), c.gets == 0 ? 0u : 1u) << stats;
        if (*c.lastRange) {
            EXPECT_NE(stats.find(std::string("\"range\": \"") + c.lastRange + "\""), std::string::npos) << stats;
        }
        const std::string logged = "sha256 mismatch of http accessor : expected " + c.digest + ", got ";
        EXPECT_EQ(Count(Log(), logged), static_cast<size_t>(c.mismatches)) << Log();
        if (c.digest == right) {
            EXPECT_TRUE(SameFile(out.Read("a.bin"), a));
            EXPECT_EQ(Count(Log(), "got " + Sha256Hex(spoiled + a.substr(120000))), static_cast<size_t>(c.mismatches));
        } else {
            const NotificationLine* failure = FailureStatus();
            ASSERT_NE(failure, nullptr);
            EXPECT_EQ(failure->message, "E_VERIFY");
            EXPECT_EQ(Count(Log(), "got " + right), 2u) << Log();
            EXPECT_EQ(FileSize(out.File("a.bin")), 0u) << "bytes that failed their check stay";
            EXPECT_EQ(items[0]->GetDownloaded(), 0u);
            const std::string next = StatsOf("/next.bin");
            EXPECT_TRUE(next.empty() || next.find("\"get\": 1,") != std::string::npos) << next;
        }
    }
}

// A limited run takes its size divided by the limit: 2 MB at 500 KB/s in
// about 4 seconds, from a server that would send it in a blink. Held back
// on purpose, the transfer is not taken for a lost network.
TEST_F(DownloadThreadTest, SpeedLimitPacesTheTransfer) {
    const std::string a = Serve("a.bin", 2 << 20, 15);
    Add("a.bin", "a.bin", a.size());
    thread = std::make_unique<DownloadThread>(&items, &window, probeUrl, options);
    thread->SetMaxSpeed(500 << 10);
    const auto began = std::chrono::steady_clock::now();
    ASSERT_TRUE(thread->Start());
    ASSERT_TRUE(PumpUntil([&] { return Finished(); }));
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - began).count();
    EXPECT_EQ(window.Milestones(), std::vector<int>({1, 20, 0}));
    EXPECT_TRUE(SameFile(out.Read("a.bin"), a));
    EXPECT_GE(seconds, 3.6);
    EXPECT_LE(seconds, 20.0) << "did not finish once the limit allowed it";
    EXPECT_EQ(StatsOf("/config.xml"), "") << "the connectivity probe ran";
}

// A new limit applies to the transfer under way within a second, up and
// down; pausing a held transfer and resuming it goes on at the limit.
TEST_F(DownloadThreadTest, ChangedSpeedLimitAppliesWithinASecond) {
    const std::string a = Serve("a.bin", 6 << 20, 16);
    Add("a.bin", "a.bin", a.size());
    thread = std::make_unique<DownloadThread>(&items, &window, probeUrl, options);
    thread->SetMaxSpeed(256 << 10);
    ASSERT_TRUE(thread->Start());
    // Bytes received during one second, starting one second after now.
    auto rateAfterASecond = [&]() {
        PumpUntil([] { return false; }, 1000);
        const uint64_t before = items[0]->GetDownloaded();
        PumpUntil([] { return false; }, 1000);
        return static_cast<double>(items[0]->GetDownloaded() - before);
    };
    ASSERT_TRUE(PumpUntil([&] { return items[0]->GetDownloaded() > 0; }));
    thread->SetMaxSpeed(1 << 20);
    const double raised = rateAfterASecond();
    EXPECT_NEAR(raised, 1 << 20, 0.2 * (1 << 20));
    thread->SetMaxSpeed(128 << 10);
    const double lowered = rateAfterASecond();
    EXPECT_NEAR(lowered, 128 << 10, 0.25 * (128 << 10));

    ASSERT_TRUE(thread->Pause());
    wxMilliSleep(300);
    const uint64_t parked = items[0]->GetDownloaded();
    wxMilliSleep(700);
    EXPECT_EQ(items[0]->GetDownloaded(), parked);
    ASSERT_TRUE(thread->Resume());
    const double resumed = rateAfterASecond();
    EXPECT_NEAR(resumed, 128 << 10, 0.25 * (128 << 10));

    thread->SetMaxSpeed(0);
    ASSERT_TRUE(PumpUntil([&] { return Finished(); }, 10000));
    EXPECT_EQ(window.Milestones(), std::vector<int>({1, 10, 2, 20, 0}));
    EXPECT_TRUE(SameFile(out.Read("a.bin"), a));
    EXPECT_EQ(StatsOf("/config.xml"), "") << "the connectivity probe ran";
}

// The connectivity probe meets a server that sends its headers and then
// nothing (while the transfer is just as quiet): a stop is seen at once,
// and without one the probe gives up after its limit, asks only once, and
// ends the run.
TEST_F(DownloadThreadTest, AHangingProbeIsBoundedAndAStopEndsItAtOnce) {
    using Clock = std::chrono::steady_clock;
    Serve("a.bin", 100000, 14);
    probeUrl = server->Url("_f/stall/config.xml");
    Add("_f/stall/a.bin", "a.bin", 100000);
    Start();
    ASSERT_TRUE(PumpUntil([&] { return StatsOf("/config.xml").find("\"get\": 1") != std::string::npos; }));
    wxMilliSleep(300);
    const Clock::time_point before = Clock::now();
    thread->StopAndJoin();
    // Watchdog only: without the stop the probe would wait its full limit.
    EXPECT_LT(Clock::now() - before, std::chrono::milliseconds(10000));
    Pump();
    EXPECT_EQ(window.Milestones(), std::vector<int>({1, 21}));

    // No patience: the first lost probe ends the run.
    options.reconnectPatienceMillis = 0;
    ScopedFetchLimits quick({500, 1});
    window.received.clear();
    std::vector<char> reset;
    CURLer().Fetch(server->Url("_reset"), reset);
    Start();
    const Clock::time_point started = Clock::now();
    ASSERT_TRUE(PumpUntil([&] { return Finished(); }, 15000)) << "the probe outlived its limit";
    // A quiet second, then one second without a byte from the probe.
    EXPECT_GE(Clock::now() - started, std::chrono::milliseconds(1900));
    EXPECT_EQ(window.Milestones(), std::vector<int>({1, 30, 21}));
    EXPECT_NE(StatsOf("/config.xml").find("\"count\": 1,"), std::string::npos) << Stats();
    EXPECT_NE(Log().find("Connection check failed : Invalid code of http accessor : Timeout was reached[28]"),
              std::string::npos)
        << Log();
}

// Redirects that lead nowhere cannot be mended by waiting: the run fails at
// once, naming the server, without a count-down or a second attempt.
TEST_F(DownloadThreadTest, RedirectsThatLeadNowhereFailAtOnce) {
    Serve("a.bin", 5000, 17);
    struct Case {
        const char* name;
        std::string redirect;
    } cases[] = {
        {"a loop", "/a.bin=/a.bin"},
        {"to another scheme", "/a.bin=ftp://127.0.0.1/a.bin"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TestServer redirecting("file_server.py", {"--root", served.Path(), "--redirect", c.redirect});
        items.clear();
        window.received.clear();
        items.push_back(std::make_shared<DownloadItem>("group", "id", out.File("a.bin"), redirecting.Url("a.bin"),
                                                       5000, 0));
        EXPECT_EQ(Run(), std::vector<int>({1, 30, 21}));
        ASSERT_NE(FailureStatus(), nullptr);
        EXPECT_EQ(FailureStatus()->message, "E_REDIRECT");
        EXPECT_EQ(FailureStatus()->detail, CURLer::ServerOf(redirecting.Url("a.bin")));
        EXPECT_NE(Log().find("Redirects of http accessor lead nowhere"), std::string::npos) << Log();
        // One walk of the redirects, not three attempts of it.
        std::vector<char> body;
        CURLer().Fetch(wxString(redirecting.Url("_stats")), body);
        const std::string stats(body.data());
        const size_t at = stats.find("\"count\": ", stats.find("\"/a.bin\""));
        ASSERT_NE(at, std::string::npos) << stats;
        EXPECT_LE(std::stoul(stats.substr(at + 9)), static_cast<unsigned long>(CURLer::kMaxRedirects + 1)) << stats;
        thread.reset();
    }
}

TEST_F(DownloadThreadTest, UnopenableOutputFailsRun) {
    Serve("a.bin", 5000, 13);
    out.Write("readonly.bin", "");
    chmod(out.File("readonly.bin").c_str(), 0444);
    out.Write("folder/inside", "");
    struct Case {
        const char* name;
        std::string local;
        // The errno the texts name: the cause, not a later symptom.
        int error;
    };
    out.Write("locked/keep", "");
    chmod(out.File("locked").c_str(), 0555);
    const Case cases[] = {{"missing folder", "no/such/folder/a.bin", ENOENT},
                          {"folder in the way", "folder", EISDIR},
                          {"read-only file", "readonly.bin", EACCES},
                          {"read-only folder", "locked/a.bin", EACCES}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        if (geteuid() == 0 && c.error == EACCES) continue;  // root may write anyway
        items.clear();
        window.received.clear();
        Add("a.bin", c.local, 5000);
        EXPECT_EQ(Run(), std::vector<int>({1, 30, 21}));
        EXPECT_NE(Log().find("[E] fail to open file : " + out.File(c.local) + ", error : "), std::string::npos);
        // Writing cannot get better by asking again: the run ends at once,
        // naming the folder.
        EXPECT_EQ(window.received[1].status.message, "E_DISK_WRITE");
        EXPECT_EQ(window.received[1].status.detail, wxString(out.File(c.local)).BeforeLast('/'));
        EXPECT_EQ(Count(Log(), "fail to write file : " + out.File(c.local) + ", error : " + std::to_string(c.error)),
                  1u)
            << Log();
    }
    chmod(out.File("locked").c_str(), 0755);
}

// A disk without room for the file ends the run before its first byte,
// naming the folder, rather than after filling the disk.
TEST_F(DownloadThreadTest, FullDiskFailsBeforeTheFirstByte) {
    SmallDisk disk(out.File("small"), "30m");
    if (!disk.Mounted()) GTEST_SKIP() << "needs root to mount a small tmpfs";
    const std::string big = Serve("big.bin", 40 << 20, 61);
    items.push_back(std::make_shared<DownloadItem>("group", "id", disk.Path() + "/big.bin", server->Url("big.bin"),
                                                   big.size(), 0));
    EXPECT_EQ(Run(), std::vector<int>({1, 30, 21}));
    ASSERT_NE(FailureStatus(), nullptr);
    EXPECT_EQ(FailureStatus()->message, "E_DISK_FULL");
    EXPECT_EQ(FailureStatus()->detail, wxString(disk.Path()));
    EXPECT_NE(Log().find("fail to reserve file : " + disk.Path() + "/big.bin"), std::string::npos) << Log();
    EXPECT_EQ(StatsOf("/big.bin"), "") << Stats();
}

}  // namespace

namespace {

// Several connections on one file: against a server that caps each answer
// at a rate, more connections share the file, and every byte still comes
// from the range it was asked for.
class ConnectionsTest : public DownloadThreadTest {
protected:
    // The served counter of one path: "bytes", "peak" or "get".
    uint64_t Counter(const std::string& path, const std::string& name) {
        const std::string entry = StatsOf(path);
        const size_t at = entry.find("\"" + name + "\": ");
        if (at == std::string::npos) return 0;
        return std::stoull(entry.substr(at + name.size() + 4));
    }
    // The most answers the server had under way at once, of any files
    // ("peak"), or how many it has under way now ("open").
    uint64_t Answers(const std::string& name = "peak") {
        std::vector<char> body;
        CURLer().Fetch(server->Url("_peak"), body);
        const std::string text(body.begin(), body.end());
        const size_t at = text.find("\"" + name + "\": ");
        return at == std::string::npos ? 0 : std::stoull(text.substr(at + name.size() + 4));
    }
    double RunWith(int connections, uint64_t maxSpeed = 0) {
        options.maxConnections = connections;
        thread = std::make_unique<DownloadThread>(&items, &window, probeUrl, options);
        thread->SetMaxSpeed(maxSpeed);
        const auto began = std::chrono::steady_clock::now();
        EXPECT_TRUE(thread->Start());
        EXPECT_TRUE(PumpUntil([&] { return Finished(); }, 120000));
        return std::chrono::duration<double>(std::chrono::steady_clock::now() - began).count();
    }
};

TEST_F(ConnectionsTest, ACappedLinkIsSharedByMoreConnections) {
    constexpr uint64_t kRate = 512 << 10;
    const std::string big = Serve("big.bin", 6 << 20, 41);
    // Checked, so the ranges written by other connections are read back
    // from the disk into the digest.
    items.push_back(std::make_shared<DownloadItem>("group", "id", out.File("big.bin"),
                                                   server->Url("_f/rate=524288/big.bin"), big.size(), 0,
                                                   Sha256Hex(big)));
    const double seconds = RunWith(4);
    EXPECT_EQ(window.Milestones(), std::vector<int>({1, 20, 0}));
    EXPECT_TRUE(SameFile(out.Read("big.bin"), big));
    const uint64_t peak = Counter("/big.bin", "peak");
    EXPECT_GE(peak, 2u) << Stats();
    EXPECT_LE(peak, 4u) << Stats();
    // One connection needs size / rate; several must beat it clearly.
    EXPECT_LT(seconds, 0.8 * static_cast<double>(big.size()) / kRate) << Stats();
    // Cut ranges cost at most a socket's worth each, never the file again.
    EXPECT_LT(Counter("/big.bin", "bytes"), big.size() + big.size() / 4) << Stats();
    EXPECT_FALSE(wxFileExists(DownloadItem::RangeFilePath(out.File("big.bin")))) << "range file left behind";
}

TEST_F(ConnectionsTest, OneConnectionAllowedAsksOnce) {
    const std::string a = Serve("a.bin", 8 << 20, 42);
    Add("a.bin", "a.bin", a.size());
    RunWith(1);
    EXPECT_TRUE(SameFile(out.Read("a.bin"), a));
    EXPECT_EQ(Counter("/a.bin", "get"), 1u) << Stats();
}

// Servers that misbehave on the second connection.
TEST_F(ConnectionsTest, ASecondConnectionThatIsRefusedNeverCorruptsTheFile) {
    const std::string big = Serve("big.bin", 4 << 20, 43);
    struct Case {
        const char* name;
        const char* modes;
        std::vector<int> milestones;
        const char* logged;
    };
    const Case cases[] = {
        // The whole file for a range: the file goes on with one connection.
        {"range ignored", "rate=524288,norangeafter=1", {1, 20, 0},
         "Server ignored the range of http accessor, going on with one connection"},
        // Another total: the file changed on the server.
        {"total differs", "rate=524288,changeafter=1", {1, 30, 21},
         "Size of http accessor differs : 4194305 bytes served, 4194304 bytes expected"},
    };
    int n = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        items.clear();
        window.received.clear();
        logDir.Write("test.log", "");
        std::vector<char> ignored;
        CURLer().Fetch(server->Url("_reset"), ignored);
        const std::string local = "big" + std::to_string(n++) + ".bin";
        Add(std::string("_f/") + c.modes + "/big.bin", local, big.size());
        RunWith(4);
        EXPECT_EQ(window.Milestones(), c.milestones) << Log();
        EXPECT_NE(Log().find(c.logged), std::string::npos) << Log();
        EXPECT_GE(Counter("/big.bin", "get"), 2u) << "no second connection was tried";
        if (c.milestones[1] == 20) {
            EXPECT_TRUE(SameFile(out.Read(local), big));
        } else {
            const NotificationLine* failure = FailureStatus();
            ASSERT_NE(failure, nullptr);
            EXPECT_EQ(failure->message, "E_FILE_CHANGED");
            EXPECT_EQ(failure->detail, local);
            // Whatever counts is the old file's.
            const uint64_t counted = items[0]->GetPrefix();
            EXPECT_TRUE(SameFile(out.Read(local).substr(0, counted), big.substr(0, counted)));
        }
    }
}

// The limit holds for the sum of the connections.
TEST_F(ConnectionsTest, TheSpeedLimitCapsAllConnectionsTogether) {
    constexpr uint64_t kLimit = 512 << 10;
    const std::string big = Serve("big.bin", 3 << 20, 44);
    // One connection brings half the limit: a second one is worth it.
    Add("_f/rate=262144/big.bin", "big.bin", big.size());
    const double seconds = RunWith(4, kLimit);
    EXPECT_TRUE(SameFile(out.Read("big.bin"), big));
    EXPECT_GE(Counter("/big.bin", "peak"), 2u) << Stats();
    // At most the limit plus the pacer's burst.
    EXPECT_GE(seconds, static_cast<double>(big.size()) / kLimit - RatePacer::kBurstSeconds - 0.1);
}

// A file fetched over several connections and stopped keeps every range on
// disk: the next run asks only for what is missing.
TEST_F(ConnectionsTest, AStoppedSpreadFileContinuesFromItsRanges) {
    const std::string big = Serve("big.bin", 6 << 20, 45);
    Add("_f/rate=524288/big.bin", "big.bin", big.size());
    options.maxConnections = 4;
    thread = std::make_unique<DownloadThread>(&items, &window, probeUrl, options);
    ASSERT_TRUE(thread->Start());
    ASSERT_TRUE(PumpUntil([&] { return Counter("/big.bin", "peak") >= 2 && items[0]->GetDownloaded() > (2u << 20); },
                          60000));
    thread->RequestStop();
    ASSERT_TRUE(PumpUntil([&] { return Finished(); }));
    const wxString ranges = DownloadItem::RangeFilePath(out.File("big.bin"));
    ASSERT_TRUE(wxFileExists(ranges));
    const uint64_t kept = items[0]->GetDownloaded();
    std::vector<char> ignored;
    CURLer().Fetch(server->Url("_reset"), ignored);

    // As a new run would: the count it was given is not what counts.
    items.clear();
    window.received.clear();
    Add("_f/rate=524288/big.bin", "big.bin", big.size(), FileSize(out.File("big.bin")));
    RunWith(4);
    EXPECT_EQ(window.Milestones(), std::vector<int>({2, 20, 0}));
    EXPECT_TRUE(SameFile(out.Read("big.bin"), big));
    EXPECT_LE(Counter("/big.bin", "bytes"), big.size() - kept + (1u << 20)) << Stats();
    EXPECT_FALSE(wxFileExists(ranges));
}

// Small files go several at once, each whole on its own connection, and
// are still checked and reported one after another in the list's order.
TEST_F(ConnectionsTest, SmallFilesGoSeveralAtOnceAndAreReportedInOrder) {
    constexpr int kFiles = 24;
    std::vector<std::string> contents;
    uint64_t total = 0;
    for (int i = 0; i < kFiles; ++i) {
        const std::string name = "s" + std::to_string(i) + ".bin";
        contents.push_back(Serve(name, 30000 + 1000 * i, 200 + i));
        total += contents.back().size();
        // Every third one checked against its digest. Each answer comes
        // late, as from a distant server, and that is no lost network.
        items.push_back(std::make_shared<DownloadItem>("group", "id", out.File(name),
                                                       server->Url("_f/delay=40,rate=100000/" + name),
                                                       contents.back().size(), 0,
                                                       i % 3 == 0 ? wxString(Sha256Hex(contents.back())) : ""));
    }
    RunWith(4);

    std::vector<int> milestones;
    std::vector<std::string> urls;
    uint64_t previous = 0;
    for (const auto& r : window.received) {
        const NotificationLine& s = r.status;
        EXPECT_GE(s.figures.totalDone, previous);
        EXPECT_LE(s.figures.totalDone, total);
        previous = s.figures.totalDone;
        const int code = s.code;
        if (code == 3) continue;
        milestones.push_back(code);
        if (code == 1) urls.push_back(s.figures.fileUrl.ToStdString());
        if (code == 20) {
            ASSERT_FALSE(urls.empty());
            EXPECT_EQ(s.figures.fileUrl.ToStdString(), urls.back());
            EXPECT_EQ(s.figures.fileDone, s.figures.fileSize);
        }
    }
    std::vector<int> expected;
    for (int i = 0; i < kFiles; ++i) expected.insert(expected.end(), {1, 20});
    expected.push_back(0);
    EXPECT_EQ(milestones, expected);
    EXPECT_EQ(previous, total);
    ASSERT_EQ(urls.size(), static_cast<size_t>(kFiles));
    for (int i = 0; i < kFiles; ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(urls[i], items[i]->GetUrl().ToStdString());
        EXPECT_TRUE(SameFile(out.Read("s" + std::to_string(i) + ".bin"), contents[i]));
        EXPECT_EQ(Counter("/s" + std::to_string(i) + ".bin", "get"), 1u) << Stats();
    }
    // Several at once, never more than the connections allowed.
    EXPECT_GE(Answers(), 2u);
    EXPECT_LE(Answers(), 4u);
    EXPECT_EQ(Counter("/config.xml", "get"), 0u) << "the connectivity probe ran: " << Stats();
}

// Files that finish before any speed reading of their own (well within the
// 200 ms between progress statuses): the status that says each is done
// carries the speed of its transfer, alone or fetched ahead with others.
TEST_F(ConnectionsTest, AFastFileIsDoneWithTheSpeedOfItsTransfer) {
    constexpr uint64_t kRate = 2 << 20;  // the server's pace, bytes per second
    struct Case {
        const char* name;
        int files;
        int connections;
    } cases[] = {{"one file, one connection", 1, 1}, {"small files fetched ahead", 6, 4}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        items.clear();
        window.received.clear();
        for (int i = 0; i < c.files; ++i) {
            const std::string name = std::string(c.name).substr(0, 3) + std::to_string(i) + ".bin";
            const std::string content = Serve(name, 40000, 300 + i);
            items.push_back(std::make_shared<DownloadItem>("group", "id", out.File(name),
                                                           server->Url("_f/rate=" + std::to_string(kRate) + "/" + name),
                                                           content.size(), 0));
        }
        RunWith(c.connections);
        int done = 0;
        for (const auto& r : window.received) {
            if (r.status.code != NotificationCode::kFileDone) continue;
            ++done;
            SCOPED_TRACE(r.status.figures.fileUrl.ToStdString());
            EXPECT_GT(r.status.figures.speed, 0u);
            // A speed of this transfer, not of anything else: within reach
            // of the pace the server keeps (short answers may burst).
            EXPECT_LT(r.status.figures.speed, 20 * kRate);
        }
        EXPECT_EQ(done, c.files);
        thread.reset();
    }
}

// A file fetched ahead whose transfer fails is taken up again at its turn,
// the usual way; nothing before it is lost and nothing after it is reported.
TEST_F(ConnectionsTest, AFileFetchedAheadThatFailsIsTakenUpAtItsTurn) {
    struct Case {
        const char* name;
        const char* modes;  // of the fourth file
        bool checkedWrong;  // the fourth file's digest is not its bytes'
        std::vector<int> tail;  // milestones from the fourth file on
        const char* key;
    } cases[] = {
        // Every answer ends after 20000 bytes: each try goes on from there.
        {"dropped", "drop=20000", false, {1, 20, 1, 20, 1, 20, 1, 20, 0}, ""},
        {"missing", "404", false, {1, 30, 21}, "E_HTTP_STATUS"},
        {"wrong bytes", "", true, {1, 1, 30, 21}, "E_VERIFY"},
    };
    std::vector<std::string> contents;
    for (int i = 0; i < 7; ++i) contents.push_back(Serve("f" + std::to_string(i) + ".bin", 50000, 300 + i));
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        items.clear();
        window.received.clear();
        logDir.Write("test.log", "");
        for (int i = 0; i < 7; ++i) std::remove(out.File("f" + std::to_string(i) + ".bin").c_str());
        std::vector<char> ignored;
        CURLer().Fetch(server->Url("_reset"), ignored);
        for (int i = 0; i < 7; ++i) {
            const std::string name = "f" + std::to_string(i) + ".bin";
            std::string path = "_f/rate=200000/" + name;
            if (i == 3 && *c.modes) path = "_f/rate=200000," + std::string(c.modes) + "/" + name;
            items.push_back(std::make_shared<DownloadItem>(
                "group", "id", out.File(name), server->Url(path), contents[i].size(), 0,
                i == 3 && c.checkedWrong ? wxString(Sha256Hex("something else")) : wxString()));
        }
        RunWith(4);
        std::vector<int> expected = {1, 20, 1, 20, 1, 20};
        expected.insert(expected.end(), c.tail.begin(), c.tail.end());
        EXPECT_EQ(window.Milestones(), expected);
        const NotificationLine* failure = FailureStatus();
        if (*c.key) {
            ASSERT_NE(failure, nullptr);
            EXPECT_EQ(failure->message, c.key);
        } else {
            EXPECT_EQ(failure, nullptr);
        }
        for (int i = 0; i < 7; ++i) {
            SCOPED_TRACE(i);
            if (i < 3 || !*c.key) {
                EXPECT_TRUE(SameFile(out.Read("f" + std::to_string(i) + ".bin"), contents[i]));
            }
        }
        // It was fetched ahead: the fourth file was asked for before the
        // third one was reported done.
        EXPECT_GE(Counter("/f3.bin", "get"), 2u) << Stats();
    }
}

// A stop while small files are fetched ahead keeps their bytes counted from
// byte 0; the next run continues each of them from there.
TEST_F(ConnectionsTest, AStopWhileFilesAreFetchedAheadKeepsTheirBytes) {
    constexpr int kFiles = 12;
    std::vector<std::string> contents;
    uint64_t total = 0;
    for (int i = 0; i < kFiles; ++i) {
        contents.push_back(Serve("g" + std::to_string(i) + ".bin", 60000, 400 + i));
        total += contents.back().size();
        Add("_f/rate=40000/g" + std::to_string(i) + ".bin", "g" + std::to_string(i) + ".bin", 60000);
    }
    options.maxConnections = 4;
    thread = std::make_unique<DownloadThread>(&items, &window, probeUrl, options);
    ASSERT_TRUE(thread->Start());
    ASSERT_TRUE(PumpUntil([&] { return items[2]->GetDownloaded() > 10000; }, 60000));
    thread->RequestStop();
    ASSERT_TRUE(PumpUntil([&] { return Finished(); }));
    uint64_t kept = 0;
    int started = 0;
    for (int i = 0; i < kFiles; ++i) {
        SCOPED_TRACE(i);
        const std::string name = "g" + std::to_string(i) + ".bin";
        const uint64_t counted = items[i]->GetPrefix();
        if (counted > 0) ++started;
        kept += counted;
        // What counts is on disk, byte for byte.
        ASSERT_LE(counted, FileSize(out.File(name)));
        EXPECT_TRUE(SameFile(out.Read(name).substr(0, counted), contents[i].substr(0, counted)));
    }
    EXPECT_GE(started, 3);
    EXPECT_EQ(window.received.back().status.figures.totalDone, kept);

    // The server sends on into the closed connections for a moment: its
    // counts start over once it has stopped.
    ASSERT_TRUE(PumpUntil([&] { return Answers("open") == 0; }, 20000));
    std::vector<char> ignored;
    CURLer().Fetch(server->Url("_reset"), ignored);
    DownloadItemList before = items;
    items.clear();
    window.received.clear();
    for (int i = 0; i < kFiles; ++i)
        Add("g" + std::to_string(i) + ".bin", "g" + std::to_string(i) + ".bin", 60000, before[i]->GetPrefix());
    RunWith(4);
    EXPECT_EQ(window.received.back().id, "download_complete");
    for (int i = 0; i < kFiles; ++i)
        EXPECT_TRUE(SameFile(out.Read("g" + std::to_string(i) + ".bin"), contents[i])) << i;
    uint64_t sent = 0;
    for (int i = 0; i < kFiles; ++i) sent += Counter("/g" + std::to_string(i) + ".bin", "bytes");
    EXPECT_EQ(sent, total - kept) << Stats();
}

}  // namespace
