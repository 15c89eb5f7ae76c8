// The seed reports of a download run, end to end: notifications go into the
// reporter, the loopback collector decrypts what arrives (its own RSA, key
// derivation and HMAC code) and the tests read back the report texts.

#include "config/game_config.h"
#include "core/app_services.h"
#include "download/run_notification.h"
#include "support/log_capture.h"
#include "seed/seed_json.h"
#include "seed/seed_reporter.h"
#include "support/seed_collector.h"
#include "support/temp_dir.h"
#include "support/test_server.h"
#include "support/wx_environment.h"

#include <gtest/gtest.h>
#include <wx/utils.h>

#include <algorithm>
#include <chrono>
#include <functional>
#include <memory>
#include <regex>
#include <thread>

namespace {

// Runs a real SeedReporter against a loopback collector and judges it mainly by what arrives
// there. MakeStatus builds the notifications, Notify hands them over, the sender's thread posts
// the reports, and Drain waits for that thread before a test reads the records or the log.
// Sequence boils the records down to short strings, so that order and byte counts can be compared
// at once. SetUp resets the one shared collector, while the config and the log capture are new for
// each test. The last tests use hanging and slow collectors to measure how long the caller is
// held.
auto* const kEnv = ::testing::AddGlobalTestEnvironment(new WxBaseEnvironment);

// The notification that goes out as code (a failure with key); all carry
// the same file.
RunNotification MakeStatus(int code, uint64_t fileDone, uint64_t speed = 2048, const wxString& key = "") {
    // Total size and done, speed, file size and done, URL, group.
    const TransferFigures figures{5000, fileDone, speed, 3000, fileDone, "http://127.0.0.1/pkg/game.zip.001", "group-9"};
    // Of the codes listed, only 29 passes key on; the default does too, and takes any unlisted
    // code, 30 included, as a failed download. fileDone fills both the total and the file count,
    // against sizes of 5000 and 3000.
    switch (code) {
        case 0: return DownloadDone{figures};
        case 1: return FileStarted{figures};
        case 2: return FileContinued{figures};
        case 3: return DownloadProgress{figures};
        case 10: return DownloadPaused{figures};
        case 11: return Reconnecting{figures, 3};
        case 20: return FileDone{figures};
        case 21: return DownloadStopped{figures};
        case 25: return ExtractionStarted{figures, "Extracting"};
        case 26: return ExtractionProgress{figures, "Extracting"};
        case 27: return ExtractionStopped{figures, "Extracting"};
        case 28: return ExtractionDone{figures, "Extracting"};
        case 29: return ExtractionFailed{figures, key, ""};
        default: return DownloadFailed{figures, key, ""};
    }
}

// Variable members replaced so whole texts can be compared.
std::string Normalized(const std::string& report) {
    // The number is a remainder below 10000 without padding, hence one to four digits. A member in
    // another form is not replaced, so the comparison with the expected text then fails.
    std::string text = std::regex_replace(report, std::regex("\"Description\" : \"[0-9]{1,4}\""), "\"Description\" : \"D\"");
    return std::regex_replace(text, std::regex("\"RequestDateTime\" : \"[0-9]{2}-[0-9]{2}-[0-9]{2} "
                                               "[0-9]{2}:[0-9]{2}:[0-9]{2}\\.[0-9]{3}\""),
                              "\"RequestDateTime\" : \"T\"");
}

// Googletest builds a new fixture object for each test, so config and captured start fresh, but
// collector refers to one object shared by them all. A reporter local to a test body is destroyed
// before the config whose address it was given.
class SeedReporterTest : public ::testing::Test {
protected:
    // Without the reset, records of an earlier test would stay in Sequence and the report keys
    // would not start again at K1, which the tests expect.
    void SetUp() override {
        collector.Reset();
        // The interval is in seconds; at 0 each progress status calls for a report.
        config.ThrowIntervalRef().interval = 1;
        config.ClientInfoRef().computerId = 160000000000004242LL;
        config.ClientInfoRef().language = "en";
        config.ClientInfoRef().drive = "-";
    }

    void AddAllSeeds(const std::string& modes = "") {
        // The same fault modes go to all four request types. A test that needs one type to fail
        // alone fills a list of its own.
        for (const char* type : {"getseedkey", "poststart", "postseed", "postend"}) {
            config.SeedsRef().push_back({type, collector.Url(type, modes)});
        }
    }
    std::unique_ptr<SeedReporter> MakeReporter() {
        auto reporter = std::make_unique<SeedReporter>(&config);
        reporter->Setup(SeedCollector::DemoPublicKey(), "report-test");
        return reporter;
    }
    // The reports go out on the sender's thread; the checks read what it did.
    static void Drain(SeedReporter& reporter) { ASSERT_TRUE(reporter.WaitIdle(std::chrono::seconds(60))); }
    std::string Log() const { return captured.Text(); }
    // Every post* record, in arrival order: "type:SeedStatus-or-DownloadByte".
    std::vector<std::string> Sequence() const {
        std::vector<std::string> out;
        for (const Json::Value& record : collector.Reports()) {
            const std::string type = record["type"].asString();
            if (type == "getseedkey") {
                out.push_back(type);
                continue;
            }
            // EXPECT rather than ASSERT, since a fatal assertion cannot be used in a function that
            // returns a value. A record that is not ok fails here with the collector's error text.
            EXPECT_TRUE(record["ok"].asBool()) << record["error"].asString();
            Json::Value parsed;
            EXPECT_TRUE(SeedJson::ParseAnswer(record["report"].asString(), parsed));
            const Json::Value& seed = parsed["Seed"];
            // Start and end reports carry SeedStatus and progress reports do not, so a start reads
            // poststart:1 and a progress report of 700 bytes reads postseed:700.
            out.push_back(type + ":" + (seed.isMember("SeedStatus") ? seed["SeedStatus"].asString()
                                                                      : seed["DownloadByte"].asString()));
        }
        return out;
    }

    SeedCollector& collector = SeedCollector::Shared();
    GameConfig config;
    LogCapture captured;
};

TEST_F(SeedReporterTest, StartAndEndOfATransferReachTheCollector) {
    AddAllSeeds();
    auto reporter = MakeReporter();
    EXPECT_EQ(reporter->GetCollectorKeyLength(), 148);
    EXPECT_EQ(reporter->GetSeedKeyUrl(), collector.Url("getseedkey"));

    reporter->Notify(MakeStatus(1, 0));
    // Waiting here fixes the moment at which the key is read: after the start has been handled and
    // before the finish is handed over.
    Drain(*reporter);
    EXPECT_EQ(reporter->GetReportKey(), "K1");
    // No progress status came before this, so the finish itself has to send the 3000 bytes as a
    // postseed report, ahead of its postend.
    reporter->Notify(MakeStatus(20, 3000, 999));
    Drain(*reporter);
    // A finish closes the transfer and puts the count back to 0, unlike a pause, which keeps it.
    EXPECT_EQ(reporter->GetLastReportedDone(), 0u);
    EXPECT_EQ(Sequence(), (std::vector<std::string>{"getseedkey", "poststart:1", "postseed:3000", "postend:20"}));
    EXPECT_EQ(Log(), "");

    const Json::Value starts = collector.Reports("poststart");
    ASSERT_EQ(starts.size(), 1u);
    // The whole text is compared, with OSInfo taken from the running system and the two changing
    // members masked by Normalized.
    const std::string expected =
        "{\n"
        "   \"ActionInfo\" : {\n"
        "      \"ClientIP\" : \"\",\n"
        "      \"ContectGroupCode\" : \"group-9\",\n"
        "      \"Description\" : \"D\",\n"
        "      \"FileURL\" : \"http://127.0.0.1/pkg/game.zip.001\",\n"
        "      \"Key\" : \"K1\",\n"
        "      \"RequestDateTime\" : \"T\"\n"
        "   },\n"
        "   \"Seed\" : {\n"
        "      \"CDNInfo\" : \"160000000000004242 (-)\",\n"
        "      \"FileByte\" : \"3000\",\n"
        "      \"FileName\" : \"http://127.0.0.1/pkg/game.zip.001\",\n"
        "      \"Language\" : \"en\",\n"
        "      \"OSInfo\" : \"" + wxGetOsDescription().ToStdString() + "\",\n"
        "      \"SeedStatus\" : \"1\"\n"
        "   }\n"
        "}\n";
    EXPECT_EQ(Normalized(starts[0]["report"].asString()), expected);
    // The envelope itself is styled JSON around the transport text.
    const std::string body = starts[0]["body"].asString();
    // rfind with position 0 matches only at the start, so this is a prefix test. The next check
    // takes the last four characters: closing quote, line feed, brace and line feed.
    EXPECT_EQ(body.rfind("{\n   \"seed\" : \"172", 0), 0u) << body;
    EXPECT_EQ(body.substr(body.size() - 4), "\"\n}\n");

    const Json::Value progress = collector.Reports("postseed");
    ASSERT_EQ(progress.size(), 1u);
    EXPECT_EQ(progress[0]["parsed"]["Seed"]["BPS"].asInt(), 999);
    EXPECT_EQ(progress[0]["parsed"]["Seed"]["MIN"].asInt(), 989);
    EXPECT_EQ(progress[0]["parsed"]["Seed"]["MAX"].asInt(), 1009);
    const Json::Value ends = collector.Reports("postend");
    ASSERT_EQ(ends.size(), 1u);
    EXPECT_EQ(ends[0]["parsed"]["Seed"]["ResultMessage"].asString(), "success");
    EXPECT_EQ(ends[0]["parsed"]["ActionInfo"]["Key"].asString(), "K1");
}

TEST_F(SeedReporterTest, ProgressIsReportedOncePerIntervalAndCoversEveryByte) {
    AddAllSeeds();
    auto reporter = MakeReporter();
    reporter->Notify(MakeStatus(2, 1000));  // resumed at 1000 bytes
    Drain(*reporter);
    // The resume sets the base of the count, so the 1000 bytes already there are not reported as
    // new.
    EXPECT_EQ(reporter->GetLastReportedDone(), 1000u);

    // Progress every 100 ms for about 2.5 seconds with a 1-second interval.
    uint64_t done = 1000;
    const int events = 25;
    for (int i = 0; i < events; ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        done += 37;
        reporter->Notify(MakeStatus(3, done));
    }
    Drain(*reporter);
    const Json::Value progress = collector.Reports("postseed");
    ASSERT_GE(progress.size(), 1u);
    // Integer division makes this 25 / 4 = 6, so at most 5 reports may come from the 25 statuses.
    // The room above the 2 or 3 intervals allows for sleeps that run long.
    EXPECT_LT(progress.size(), size_t(events) / 4);
    uint64_t covered = 0;
    for (const Json::Value& record : progress) {
        // DownloadByte holds the bytes since the previous report, not a running total, so the
        // reports can be summed.
        covered += std::stoull(record["parsed"]["Seed"]["DownloadByte"].asString());
    }
    // Compared with the last reported count rather than done, because statuses inside the current
    // interval may not have been reported yet.
    EXPECT_EQ(1000 + covered, reporter->GetLastReportedDone());

    // The pause reports everything since the last report and keeps counting.
    reporter->Notify(MakeStatus(10, done + 5));
    Drain(*reporter);
    EXPECT_EQ(reporter->GetLastReportedDone(), done + 5);
    const Json::Value all = collector.Reports("postseed");
    uint64_t total = 0;
    for (const Json::Value& record : all) total += std::stoull(record["parsed"]["Seed"]["DownloadByte"].asString());
    // 25 steps of 37 bytes took done from 1000 to 1925. The pause at 1930 sends the remainder, so
    // all reports together must come to 930 bytes.
    EXPECT_EQ(1000 + total, done + 5);
    const Json::Value ends = collector.Reports("postend");
    ASSERT_EQ(ends.size(), 1u);
    EXPECT_EQ(ends[0]["parsed"]["Seed"]["SeedStatus"].asString(), "10");
    EXPECT_EQ(ends[0]["parsed"]["Seed"]["ResultCode"].asInt(), -1);
    EXPECT_EQ(ends[0]["parsed"]["Seed"]["ResultMessage"].asString(), "");
}

TEST_F(SeedReporterTest, PauseResumeStopAndFailureSeries) {
    AddAllSeeds();
    auto reporter = MakeReporter();
    reporter->Notify(MakeStatus(1, 0));
    // Handed over without a wait after the start, so Sequence also shows that the reporter keeps
    // the order of its notifications.
    reporter->Notify(MakeStatus(10, 700));
    Drain(*reporter);
    EXPECT_EQ(reporter->GetLastReportedDone(), 700u);
    reporter->Notify(MakeStatus(2, 700));  // resume: new key
    Drain(*reporter);
    EXPECT_EQ(reporter->GetReportKey(), "K2");
    // The pause left the count at 700, so stopping at 900 reports 200 bytes. The stop then sets
    // the count to 0 for the next start.
    reporter->Notify(MakeStatus(21, 900));
    Drain(*reporter);
    EXPECT_EQ(reporter->GetLastReportedDone(), 0u);
    reporter->Notify(MakeStatus(1, 0));
    // The key E_DISK_FULL does not reach the collector: the end report for code 30 says
    // E_UNEXPECTED.
    reporter->Notify(MakeStatus(30, 50, 10, "E_DISK_FULL"));
    // The end of the whole download and these extraction statuses must add no record; if one were
    // sent, the exact comparison of Sequence below would fail.
    for (int other : {0, 25, 26, 27, 28}) reporter->Notify(MakeStatus(other, 60));
    Drain(*reporter);

    EXPECT_EQ(Sequence(), (std::vector<std::string>{"getseedkey", "poststart:1", "postseed:700", "postend:10",
                                                    "getseedkey", "poststart:2", "postseed:200", "postend:21",
                                                    "getseedkey", "poststart:1", "postseed:50", "postend:30"}));
    const Json::Value ends = collector.Reports("postend");
    ASSERT_EQ(ends.size(), 3u);
    EXPECT_EQ(ends[0]["parsed"]["ActionInfo"]["Key"].asString(), "K1");
    EXPECT_EQ(ends[1]["parsed"]["ActionInfo"]["Key"].asString(), "K2");
    EXPECT_EQ(ends[1]["parsed"]["Seed"]["ResultMessage"].asString(), "canceled");
    EXPECT_EQ(ends[1]["parsed"]["Seed"]["ResultCode"].asInt(), 0);
    EXPECT_EQ(ends[2]["parsed"]["Seed"]["ResultMessage"].asString(), "E_UNEXPECTED");
    EXPECT_EQ(ends[2]["parsed"]["Seed"]["ResultCode"].asInt(), -1);
    // Index 1 is the resume, which goes out as a poststart with status 2 instead of 1.
    EXPECT_EQ(collector.Reports("poststart")[1]["parsed"]["Seed"]["SeedStatus"].asString(), "2");
}

TEST_F(SeedReporterTest, FailuresAreLoggedAndNothingElseHappens) {
    struct Case {
        const char* name;
        std::vector<std::pair<const char*, std::string>> seeds;  // type, fault modes ("-" leaves it out)
        std::vector<std::string> sequence;
        std::vector<std::string> logs;
    } cases[] = {
        {"no getseedkey seed",
         {{"getseedkey", "-"}, {"poststart", ""}, {"postseed", ""}, {"postend", ""}},
         {},
         {"[W] Fail to find url for get seed key", "[E] Can't request download status key", "[E] Insufficient key"}},
        {"report-key request refused",
         {{"getseedkey", "false"}, {"poststart", ""}, {"postseed", ""}, {"postend", ""}},
         {"getseedkey"},
         {"[E] Fail to get download status key(Invalid result)", "[E] Insufficient key"}},
        {"no poststart seed",
         {{"getseedkey", ""}, {"poststart", "-"}, {"postseed", ""}, {"postend", ""}},
         {"getseedkey", "postseed:100", "postend:21"},
         {"[E] Fail to find seed url for poststart"}},
        {"no postseed seed on ending",
         {{"getseedkey", ""}, {"poststart", ""}, {"postseed", "-"}, {"postend", ""}},
         {"getseedkey", "poststart:1"},
         {"[E] Fail to find seed url for postseed on ending"}},
        {"no postend seed",
         {{"getseedkey", ""}, {"poststart", ""}, {"postseed", ""}, {"postend", "-"}},
         {"getseedkey", "poststart:1"},
         {"[E] Fail to find seed url for postend"}},
        {"collector answers 500",
         {{"getseedkey", ""}, {"poststart", "500"}, {"postseed", ""}, {"postend", "500"}},
         {"getseedkey", "poststart:1", "postseed:100", "postend:21"},
         {"[E] Fail to report download status. canConnectAvailable"}},
        {"collector answers no JSON",
         {{"getseedkey", ""}, {"poststart", "nonjson"}, {"postseed", ""}, {"postend", ""}},
         {"getseedkey", "poststart:1", "postseed:100", "postend:21"},
         {"[E] Invalid seed response : this is not json"}},
        {"collector says false or 0",
         {{"getseedkey", ""}, {"poststart", "false"}, {"postseed", "zero"}, {"postend", "noresult"}},
         {"getseedkey", "poststart:1", "postseed:100", "postend:21"},
         {"[E] Invalid seed result"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // collector and captured outlive each case, so the records are cleared and the log is read
        // from its present length on.
        collector.Reset();
        const size_t logBefore = Log().size();
        GameConfig own;
        own.ThrowIntervalRef().interval = 1;
        for (const auto& seed : c.seeds) {
            if (seed.second != "-") own.SeedsRef().push_back({seed.first, collector.Url(seed.first, seed.second)});
        }
        SeedReporter reporter(&own);
        reporter.Setup(SeedCollector::DemoPublicKey(), "report-test");
        reporter.Notify(MakeStatus(1, 0));
        // With nothing wrong these two statuses give getseedkey, poststart:1, postseed:100 and
        // postend:21. Without a key nothing follows, and a missing postseed address also holds
        // back the postend, whereas a 500 or an unusable answer to one report does not stop the
        // ones after it.
        reporter.Notify(MakeStatus(21, 100));
        Drain(reporter);
        EXPECT_EQ(Sequence(), c.sequence);
        const std::string log = Log().substr(logBefore);
        for (const std::string& line : c.logs) EXPECT_NE(log.find(line + "\n"), std::string::npos) << log;
    }
}

TEST_F(SeedReporterTest, AnUnreachableCollectorOrMissingKeyOnlyCostsLogLines) {
    AddAllSeeds();
    // A reporter without the collector key cannot encrypt.
    SeedReporter keyless(&config);
    keyless.Setup("bm90IGEga2V5", "report-test-keyless");
    EXPECT_EQ(keyless.GetCollectorKeyLength(), 0);
    keyless.Notify(MakeStatus(1, 0));
    Drain(keyless);
    // The key request does not depend on the collector key, so it succeeds and gives K1. It is the
    // start report that fails at encryption and never reaches the collector.
    EXPECT_EQ(keyless.GetReportKey(), "K1");
    std::string log = Log();
    EXPECT_NE(log.find("[E] Fail to import public key\n"), std::string::npos) << log;
    EXPECT_NE(log.find("[W] Fail to crypt key\n"), std::string::npos) << log;
    EXPECT_NE(log.find("[E] Fail to crypt seed data\n"), std::string::npos) << log;
    EXPECT_EQ(collector.Reports("poststart").size(), 0u);

    // A collector that went away.
    GameConfig gone;
    gone.ThrowIntervalRef().interval = 1;
    const std::string dead = "https://127.0.0.1:1/";
    for (const char* type : {"getseedkey", "poststart", "postseed", "postend"}) gone.SeedsRef().push_back({type, dead + type});
    SeedReporter reporter(&gone);
    reporter.Setup(SeedCollector::DemoPublicKey(), "report-test");
    reporter.Notify(MakeStatus(1, 0));
    Drain(reporter);
    // captured still holds the first reporter's lines, so the search is for the two messages of a
    // failed key request, a step which that reporter got past.
    log = Log();
    EXPECT_NE(log.find("[E] Fail to request download status key\n"), std::string::npos) << log;
    EXPECT_NE(log.find("[E] Insufficient key\n"), std::string::npos) << log;
}

}  // namespace

namespace {

using Clock = std::chrono::steady_clock;

// Hands notifications to the reporter as the window does, keeping the
// longest single call.
struct TimedReports {
    SeedReporter& reporter;
    Clock::duration slowest{};
    void operator()(const RunNotification& notification) {
        const Clock::time_point before = Clock::now();
        reporter.Notify(notification);
        slowest = std::max(slowest, Clock::now() - before);
    }
};

// A download run's notifications as the window hands them over: start, progress,
// pause, resume, progress, finish; answers the longest single call.
Clock::duration ReportARun(SeedReporter& reporter, int progressEvents) {
    TimedReports report{reporter};
    uint64_t done = 0;
    report(MakeStatus(1, done));
    // done rises by 100 before each status is built, and the pause and resume repeat its last
    // value, so they add no bytes of their own.
    for (int i = 0; i < progressEvents; ++i) report(MakeStatus(3, done += 100));
    report(MakeStatus(10, done));
    report(MakeStatus(2, done));
    for (int i = 0; i < progressEvents; ++i) report(MakeStatus(3, done += 100));
    report(MakeStatus(20, done));
    return report.slowest;
}

// Collectors that hang: the caller never waits on them, and the end of the
// process gives up on them after its limit, naming what was left unsent.
TEST_F(SeedReporterTest, AHangingCollectorNeverHoldsTheCaller) {
    TestServer silent("collector.py", {"--silent"});
    const std::string silentUrl = "https://127.0.0.1:" + std::to_string(silent.Port()) + "/";
    struct Case {
        const char* name;
        // Takes the request type so that a case can send the key request and the reports to
        // different servers. In the first case the key arrives and the reports hang; in the second
        // the key request itself hangs.
        std::function<std::string(const std::string& type)> url;
    } cases[] = {
        {"reports to a server that accepts and never speaks",
         [&](const std::string& type) { return type == "getseedkey" ? collector.Url(type) : silentUrl + type; }},
        {"everything to a collector that completes TLS and never answers",
         [&](const std::string& type) { return collector.Url(type, "stall"); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const size_t logBefore = Log().size();
        GameConfig hanging;
        hanging.ThrowIntervalRef().interval = 0;  // every progress status calls for a report
        for (const char* type : {"getseedkey", "poststart", "postseed", "postend"})
            hanging.SeedsRef().push_back({type, c.url(type)});
        // Held by pointer so that the destructor can be run and timed at a chosen point with
        // reset().
        auto reporter = std::make_unique<SeedReporter>(&hanging);
        reporter->Setup(SeedCollector::DemoPublicKey(), "report-test");

        // Waiting on a hanging request would take its 5-second limit.
        EXPECT_LT(ReportARun(*reporter, 40), std::chrono::milliseconds(2500));

        const Clock::time_point before = Clock::now();
        const size_t unsent = reporter->Finish(SeedReporter::kFinishLimit);
        const Clock::duration waited = Clock::now() - before;
        // Nothing can be delivered, so Finish must use up its whole limit; the 10 ms allow for a
        // small timing difference.
        EXPECT_GE(waited, SeedReporter::kFinishLimit - std::chrono::milliseconds(10));
        // Six hanging reports waited out would take 30 seconds and more.
        EXPECT_LT(waited, SeedReporter::kFinishLimit + std::chrono::seconds(7));
        // Nothing got through in 3 seconds of 5-second time-outs: start,
        // pause (2), start, finish (2), the merged progress absorbed by the ends.
        EXPECT_EQ(unsent, 6u);
        EXPECT_NE(Log().substr(logBefore).find("[E] Seed reports left unsent : 6\n"), std::string::npos)
            << Log().substr(logBefore);
        // A request under way is cancelled rather than waited out.
        const Clock::time_point ending = Clock::now();
        reporter.reset();
        EXPECT_LT(Clock::now() - ending, std::chrono::milliseconds(4000));
    }
    // The collector is not reset between the two cases, so this covers both.
    EXPECT_EQ(collector.Reports("poststart").size(), 0u);
}

// A collector that answers each request after 2 seconds: the reports arrive
// late but whole and in order, and the progress that piled up meanwhile is
// merged, its bytes all counted.
TEST_F(SeedReporterTest, ASlowCollectorGetsEveryReportInOrderWithProgressMerged) {
    GameConfig slow;
    slow.ThrowIntervalRef().interval = 0;
    for (const char* type : {"getseedkey", "poststart", "postseed", "postend"})
        slow.SeedsRef().push_back({type, collector.Url(type, "delay=2000")});
    SeedReporter reporter(&slow);
    reporter.Setup(SeedCollector::DemoPublicKey(), "report-test");

    TimedReports report{reporter};
    // Ten progress statuses while the key and the start report are on their
    // way: one report. Ten more while that one is: absorbed by the finish.
    uint64_t done = 0;
    report(MakeStatus(1, done));
    for (int i = 0; i < 10; ++i) report(MakeStatus(3, done += 100));
    // Polls for about 10 seconds at most (100 times 100 ms). Until the first progress report is
    // recorded, further statuses could still be merged into it, and the split into 1000 and 507
    // would change.
    for (int i = 0; i < 100 && collector.Reports("postseed").size() == 0; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    for (int i = 0; i < 10; ++i) report(MakeStatus(3, done += 50));
    // Ten steps of 50 after 1000 give 1500 and the finish adds 7, so 1507 - 1000 = 507 bytes are
    // left for the progress report sent ahead of the postend.
    report(MakeStatus(20, done + 7));
    // Waiting on the collector would take its 2 seconds.
    EXPECT_LT(report.slowest, std::chrono::milliseconds(1000));
    Drain(reporter);

    EXPECT_EQ(Sequence(), (std::vector<std::string>{"getseedkey", "poststart:1", "postseed:1000", "postseed:507",
                                                    "postend:20"}));
    EXPECT_EQ(Log(), "");
}

}  // namespace
