// The download engine against servers and links that misbehave the way real
// ones do: one table of faults served by the loopback file server, each run
// once without its fault and once with it. A case either ends with the file
// byte-identical or fails with its text, within a generous watchdog counted
// from the run without the fault; the server counts the requests it took.

#include "core/app_services.h"
#include "download/download_item.h"
#include "download/download_thread.h"
#include "download/engine_options.h"
#include "download/notification_code.h"
#include "download/notification_line.h"
#include "download/run_events.h"
#include "log/logger.h"
#include "net/connection_share.h"
#include "net/curler.h"
#include "net/size_query.h"
#include "support/curl_wx_environment.h"
#include "support/random_bytes.h"
#include "support/sha256_hex.h"
#include "support/temp_dir.h"
#include "support/test_server.h"

#include <gtest/gtest.h>
#include <wx/app.h>
#include <wx/event.h>
#include <wx/utils.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <memory>
#include <ostream>
#include <set>
#include <string>
#include <vector>

namespace {

const auto* const kEnv = ::testing::AddGlobalTestEnvironment(new CurlWxEnvironment);

// Cases whose behaviour the engine does not have yet: they are skipped, not
// weakened. Remove a name here once the engine handles that fault.
const std::set<std::string> kAwaitingEngine = {};

// The failure of a case that must name what went wrong, whatever its key:
// not the catch-all text, and no count-down before it.
const char* const kNamedAtOnce = "<named, at once>";

struct Case {
    const char* name;
    // The fault's modes, added after the plain ones (a mode given twice
    // takes the later value).
    const char* fault;
    // Asks the size with a HEAD first, as the window does; otherwise the
    // size is known (as from a resume record or the configuration).
    bool askSize;
    // Empty: the file ends byte-identical. Otherwise the failure's key, or
    // kNamedAtOnce.
    const char* key;
    // The fewest GETs of the file that meet the fault, and the most the
    // server may see, in the faulty run.
    int leastGets;
    int mostGets;
    // A log text that shows the fault was met, or null.
    const char* met;
};

void PrintTo(const Case& c, std::ostream* os) { *os << c.name; }

// Every answer is capped, so the engine has reason to open several
// connections and the faults on the second one and beyond are met.
const char* const kPlain = "rate=2000000";
constexpr size_t kFileBytes = 8u << 20;
// The GETs of one attempt at a redirect loop: the first and every redirect
// followed.
constexpr int kRedirectGets = static_cast<int>(CURLer::kMaxRedirects) + 1;

const Case kCases[] = {
    // One ranged answer at 1 byte/s: its range goes to the others.
    {"TrickleOnOneAnswer", "rateone=1@2", false, "", 2, 100, nullptr},
    // Every answer at 1 byte/s: as a lost server, failing after the
    // patience and naming the server.
    {"TrickleOnEveryAnswer", "rate=1", false, "E_SERVER_UNREACHABLE", 1, 100, nullptr},
    // The first answer stops after 300000 bytes and holds its connection:
    // handed over well before the no-data limit.
    {"StallAfterBytes", "stallafter=300000@1", false, "", 1, 100, nullptr},
    // More than two answers under way are refused, as CDNs limit clients.
    {"Busy429", "busy=2", false, "", 3, 200, "[429]"},
    {"Busy429RetryAfter", "busy=2,retryafter=1", false, "", 3, 200, "[429]"},
    {"Busy503", "busy503=2", false, "", 3, 200, "[503]"},
    {"Busy503RetryAfter", "busy503=2,retryafter=1", false, "", 3, 200, "[503]"},
    // Waiting cannot mend a loop: it fails on the first attempts, both when
    // the size was known and when only the download loops.
    {"RedirectLoopKnownSize", "loop", false, kNamedAtOnce, 1, 2 * kRedirectGets, nullptr},
    {"RedirectLoopOnDownloadOnly", "loopget", true, kNamedAtOnce, 1, 2 * kRedirectGets, nullptr},
};

class Events : public wxEvtHandler {
public:
    Events() { Bind(wxEVT_THREAD, &Events::OnThreadEvent, this); }
    std::vector<std::pair<std::string, NotificationLine>> received;

private:
    void OnThreadEvent(wxThreadEvent& event) {
        NotificationLine line = NotificationLine::Of(RunEvents::Of(event));
        received.emplace_back(line.event, line);
    }
};

struct Outcome {
    bool ended = false;
    double seconds = 0;
    const NotificationLine* failure = nullptr;  // into the run's events
    bool countedDown = false;         // a Reconnecting status came
    int gets = 0;                     // of the file, as the server counted them
};

class EngineFaults : public ::testing::TestWithParam<Case> {
protected:
    // The engine's settings the table shortens.
    static constexpr int kPatienceMillis = 10000;
    // The no-data limit stays as it is: the stall must be handed over long
    // before it.
    static EngineOptions TestOptions() {
        EngineOptions options;
        options.reconnectPatienceMillis = kPatienceMillis;
        return options;
    }
    static std::unique_ptr<DownloadThread> MakeEngine(DownloadItemList* items, wxEvtHandler* events,
                                                      const wxString& probeUrl,
                                                      std::shared_ptr<ConnectionShare> connections) {
        auto engine = std::make_unique<DownloadThread>(items, events, probeUrl, TestOptions());
        if (connections) engine->ShareConnections(std::move(connections));
        return engine;
    }

    void SetUp() override {
        logger = std::make_unique<Logger>();
        ASSERT_TRUE(logger->Open(logDir.File("test.log")));
        AppServices::SetLogger(logger.get());
        served.Write("config.xml", "<config/>");
        content = RandomBytes(kFileBytes, 28);
        served.Write("plain.bin", content);
        served.Write("faulty.bin", content);
        server = std::make_unique<TestServer>("file_server.py", std::vector<std::string>{"--root", served.Path()});
    }
    void TearDown() override {
        AppServices::SetLogger(nullptr);
    }

    void Pump() { wxAppConsole::GetInstance()->ProcessPendingEvents(); }

    // Downloads /_f/<modes>/<name> into its own file, its size asked first
    // or given; stops the engine when the watchdog passes first.
    Outcome Run(const std::string& name, const std::string& modes, bool askSize, double watchdogSeconds) {
        const wxString url = server->Url("_f/" + modes + "/" + name);
        uint64_t size = kFileBytes;
        std::shared_ptr<ConnectionShare> connections;
        if (askSize) {
            // As the window asks: the download goes on over the query's
            // connection.
            connections = std::make_shared<ConnectionShare>();
            const std::atomic<bool> cancel{false};
            const std::vector<double> sizes = SizeQuery::QueryAll({url}, cancel, 8, nullptr, connections);
            EXPECT_EQ(sizes.at(0), static_cast<double>(kFileBytes)) << "the size query must answer";
            size = sizes.at(0) > 0 ? static_cast<uint64_t>(sizes.at(0)) : kFileBytes;
        }
        DownloadItemList items{std::make_shared<DownloadItem>("group", "id", out.File(name), url, size, 0)};
        events.received.clear();
        Outcome outcome;
        const auto began = std::chrono::steady_clock::now();
        const auto limit = began + std::chrono::milliseconds(static_cast<long long>(watchdogSeconds * 1000));
        {
            std::unique_ptr<DownloadThread> engine = MakeEngine(&items, &events, server->Url("config.xml"), connections);
            EXPECT_TRUE(engine->Start());
            while (!outcome.ended && std::chrono::steady_clock::now() < limit) {
                Pump();
                for (const auto& [id, status] : events.received)
                    if (id == "download_stopped" || id == "download_complete")
                        outcome.ended = true;
                wxMilliSleep(5);
            }
            outcome.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - began).count();
            engine->StopAndJoin();
            Pump();
        }
        for (const auto& [id, status] : events.received) {
            if (status.code == NotificationCode::kDownloadFailed && !outcome.failure) outcome.failure = &status;
            if (status.code == NotificationCode::kReconnecting) outcome.countedDown = true;
        }
        outcome.gets = GetsOf("/" + name);
        return outcome;
    }

    // How many GETs of path the server has answered.
    int GetsOf(const std::string& path) {
        std::vector<char> body;
        CURLer().Fetch(server->Url("_stats"), body);
        const std::string all(body.data());
        const size_t at = all.find("\"" + path + "\": {");
        if (at == std::string::npos) return 0;
        const size_t get = all.find("\"get\": ", at);
        return get == std::string::npos ? 0 : std::stoi(all.substr(get + 7));
    }

    TempDir served, out, logDir;
    std::string content;
    std::unique_ptr<Logger> logger;
    std::unique_ptr<TestServer> server;
    Events events;
};

TEST_P(EngineFaults, EndsIdenticalOrFailsWithItsText) {
    const Case& c = GetParam();
    if (kAwaitingEngine.count(c.name)) GTEST_SKIP() << c.name << ": the engine does not handle this fault yet";

    const Outcome plain = Run("plain.bin", kPlain, c.askSize, 120);
    ASSERT_TRUE(plain.ended) << "the run without the fault did not end in 120 s";
    // cppcheck-suppress nullPointerRedundantCheck ; the message is read only when the failure is there
    ASSERT_EQ(plain.failure, nullptr) << "the run without the fault failed: " << plain.failure->message;
    ASSERT_EQ(out.Read("plain.bin").size(), kFileBytes);

    // Generous: a loaded machine stretches both runs, and the handovers and
    // waits the faults call for take seconds, not minutes.
    const bool fails = *c.key != '\0';
    const double watchdog = 3 * plain.seconds + 30 + (fails ? kPatienceMillis / 1000.0 : 0);
    std::string name = "faulty.bin";
    Outcome faulty = Run(name, std::string(kPlain) + "," + c.fault, c.askSize, watchdog);
    // A fault that only an extra connection meets (a server's limit on
    // them) shows nothing when a loaded machine kept the file on fewer:
    // then the run is tried again, on a path of its own.
    for (int again = 2; c.met && again <= 3 && logDir.Read("test.log").find(c.met) == std::string::npos; ++again) {
        name = "faulty" + std::to_string(again) + ".bin";
        served.Write(name, content);
        faulty = Run(name, std::string(kPlain) + "," + c.fault, c.askSize, watchdog);
    }
    RecordProperty("plain_seconds", std::to_string(plain.seconds));
    RecordProperty("faulty_seconds", std::to_string(faulty.seconds));
    EXPECT_TRUE(faulty.ended) << "no end within the watchdog of " << watchdog << " s (the run without the fault took "
                              << plain.seconds << " s)";
    EXPECT_GE(faulty.gets, c.leastGets) << "GETs of the file: the fault was never met";
    EXPECT_LE(faulty.gets, c.mostGets) << "GETs of the file";
    if (c.met) {
        EXPECT_NE(logDir.Read("test.log").find(c.met), std::string::npos) << "the fault was never met";
    }
    if (!fails) {
        EXPECT_EQ(faulty.failure, nullptr) << "failed with " << faulty.failure->message << " "
                                           << faulty.failure->detail;
        const std::string got = out.Read(name);
        EXPECT_TRUE(got.size() == content.size() && Sha256Hex(got) == Sha256Hex(content))
            << "the file is not the served one (" << got.size() << " bytes)";
        return;
    }
    ASSERT_NE(faulty.failure, nullptr) << "the run did not fail";
    if (c.key == kNamedAtOnce) {
        const std::string key = faulty.failure->message.ToStdString();
        EXPECT_NE(key, "E_UNEXPECTED");
        EXPECT_NE(key, "E_SERVER_UNREACHABLE") << "waiting cannot mend it";
        EXPECT_FALSE(faulty.countedDown) << "no count-down before a failure that waiting cannot mend";
    } else {
        EXPECT_EQ(faulty.failure->message.ToStdString(), c.key);
        EXPECT_EQ(faulty.failure->detail.ToStdString(), CURLer::ServerOf(server->Url()).ToStdString());
    }
}

INSTANTIATE_TEST_SUITE_P(Table, EngineFaults, ::testing::ValuesIn(kCases),
                         [](const ::testing::TestParamInfo<Case>& each) { return std::string(each.param.name); });

}  // namespace
