// The real binary's start-up stages, under the test display, in a temporary
// HOME, against the loopback server on the built-in configuration port.

#include "app/brambleton.h"
#include "config/multi_lang.h"
#include "config/sha1.h"
#include "support/app_process.h"
#include "support/temp_dir.h"
#include "support/test_server.h"
#include "support/xdo.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <wx/datetime.h>

#include <chrono>
#include <cstdio>
#include <fstream>
#include <functional>
#include <memory>
#include <regex>
#include <sstream>

namespace {
std::string ReadText(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

const char kLanguage[] = R"(<?xml version="1.0" encoding="UTF-8"?>
<texts><lang code="en">
  <msg id="E_RERUN">already running</msg>
  <msg id="E_DOWNLOAD">newer downloader needed</msg>
  <msg id="T_TITLE">Startup Check</msg>
</lang></texts>)";

std::string Config(const std::string& version) {
    return "<game><patch version=\"" + version + "\"/><window title=\"${T_TITLE} Window\"/></game>";
}

class Startup : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_NE(getenv("DISPLAY"), nullptr) << "needs the test display (scripts/test)";
        www.Write("config/tolvo_ex_multi_lang.xml", kLanguage);
        www.Write("config/tolvo_ex_ket.xml", Config("1.0"));
        const std::string port = std::string(build_settings_port());
        server = std::make_unique<TestServer>("file_server.py", std::vector<std::string>{"--root", www.Path(), "--port", port});
    }

    static std::string build_settings_port() {
        const std::string url = brambleton::ConfigDocumentUrl().ToStdString();
        std::smatch m;
        std::regex_search(url, m, std::regex(":(\\d+)/"));
        return m[1];
    }

    std::unique_ptr<AppProcess> Start() {
        return std::make_unique<AppProcess>(AppProcess::Binary(), std::vector<std::string>{},
                                            std::map<std::string, std::string>{{"HOME", home.Path()},
                                                                               {"XDG_DATA_HOME", ""},
                                                                               {"LANG", "en_US.UTF-8"},
                                                                               {"LC_ALL", ""},
                                                                               {"LC_MESSAGES", ""}});
    }

    std::string WorkFolder() const {
        return home.Path() + "/.local/share/TALVEN/brambleton/" +
               Sha1::Sha1Hex(brambleton::ConfigDocumentUrl()).ToStdString();
    }
    std::string LogName() const { return wxDateTime::Now().Format("%Y-%m-%d.log").ToStdString(); }
    std::string Log() const { return ReadText(WorkFolder() + "/" + LogName()); }

    // Presses Return on the message box titled caption and waits for the end.
    int DismissAndWait(AppProcess& app, const std::string& caption) {
        std::string box = Xdo::WaitFor("^" + caption + "$", 20000, app.Pid());
        EXPECT_FALSE(box.empty()) << "no \"" << caption << "\" box";
        if (!box.empty()) Xdo::Key(box, "Return");
        return app.Wait(10000);
    }

    TempDir www;
    TempDir home;
    std::unique_ptr<TestServer> server;
};
}  // namespace

TEST_F(Startup, RunsTheStagesWritesTheLogAndGuardsTheInstance) {
    auto first = Start();
    ASSERT_FALSE(Xdo::WaitFor("^Startup Check Window$", 30000, first->Pid()).empty()) << "no main window";
    const std::string log = Log();
    EXPECT_TRUE(std::regex_search(log, std::regex("(^|\n)\\d{6} \\d{2}:\\d{2}:\\d{2}\\[D\\] Check resume : file not found\n")))
        << log;

    // A second copy is refused with the "E_RERUN" box and leaves the log alone.
    auto second = Start();
    EXPECT_NE(DismissAndWait(*second, "Error"), -1);
    EXPECT_EQ(Log(), log);
    EXPECT_TRUE(first->Running());

    // The guard dies with its holder, however it ends.
    first->Kill(SIGKILL);
    first->Wait(5000);
    auto third = Start();
    EXPECT_FALSE(Xdo::WaitFor("^Startup Check Window$", 30000, third->Pid()).empty());
}

TEST_F(Startup, ANewerPackageVersionEndsWithTheNotice) {
    www.Write("config/tolvo_ex_ket.xml", Config("1.1"));
    auto app = Start();
    EXPECT_NE(DismissAndWait(*app, "Notice"), -1);
    EXPECT_NE(Log().find("[E] newer downloader needed\n"), std::string::npos) << Log();
}

TEST_F(Startup, AFailingStageNamesItsNumberInTheLog) {
    www.Write("config/tolvo_ex_ket.xml", "<game><unclosed></game>");
    auto app = Start();
    EXPECT_NE(DismissAndWait(*app, "Error"), -1);
    // No "E_INIT" text in this language document: the key shows as its placeholder.
    EXPECT_NE(Log().find("[E] ${E_INIT}\n detail(3) : Fail to load game configuration information.\n"),
              std::string::npos)
        << Log();
}

// A throw-interval answer that is JSON but not an object is nonsense like
// any other: start-up goes on to the window with the default interval. A
// "Result" of any JSON type reads as a truth and fails no stage either.
TEST_F(Startup, ThrowIntervalAnswersOfAnyShapeReachTheWindow) {
    const std::string config = "<game><patch version=\"1.0\"/><window title=\"${T_TITLE} Window\"/><seeds>"
                               "<seed type=\"GetThrowInterval\" url=\"http://127.0.0.1:" + build_settings_port() +
                               "/interval.json\"/></seeds></game>";
    www.Write("config/tolvo_ex_ket.xml", config);
    for (const char* answer : {"[1]", "5", R"({"Result":true,"Milisecond":5})", R"({"Result":false,"Milisecond":5})",
                               R"({"Result":1,"Milisecond":5})", R"({"Result":0,"Milisecond":5})",
                               R"({"Result":"yes","Milisecond":5})", R"({"Result":"","Milisecond":5})",
                               R"({"Result":[],"Milisecond":5})", R"({"Result":{},"Milisecond":5})",
                               R"({"Result":null,"Milisecond":5})"}) {
        SCOPED_TRACE(answer);
        www.Write("interval.json", answer);
        auto app = Start();
        EXPECT_FALSE(Xdo::WaitFor("^Startup Check Window$", 30000, app->Pid()).empty()) << "no main window";
        EXPECT_TRUE(app->Running());
        EXPECT_EQ(Log().find("detail(3)"), std::string::npos) << Log();
        app->Kill(SIGKILL);
        app->Wait(5000);
    }
}

// A configuration server that fails the first document: the texts are not
// there, so the box is the built-in English naming the server and the
// reason; the log in the work folder has the same with the technical text.
TEST_F(Startup, AConfigurationServerThatFailsIsNamedInTheBoxAndTheLog) {
    const std::string configServer = "127.0.0.1:" + build_settings_port();
    struct Case {
        const char* name;
        std::function<void()> spoil;
        const char* reason;
        const char* detail;
    } const cases[] = {
        {"the document is missing", [&] { std::remove(www.File("config/tolvo_ex_multi_lang.xml").c_str()); },
         "HTTP status 404", "Unexpected http status code of http accessor [404]"},
        {"nothing listens", [&] { server.reset(); }, "the connection was refused",
         "Invalid code of http accessor : Couldn't connect to server[7]"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        c.spoil();
        const size_t before = Log().size();
        auto app = Start();
        EXPECT_NE(DismissAndWait(*app, "Error"), -1);
        const std::string line =
            "[E] Configuration server " + configServer + " : " + c.reason + " (" + c.detail + ")\n";
        EXPECT_NE(Log().find(line, before), std::string::npos) << Log();
    }
}

TEST(StartupText, TheConfigurationServerFailureNamesServerAndReason) {
    MultiLang none;
    const wxString text = brambleton::ConfigServerFailureText(none, "config.example.net:8080", "HTTP status 503");
    EXPECT_TRUE(text.StartsWith("The downloader could not get its settings from the configuration server "
                                "config.example.net:8080: HTTP status 503.\n"))
        << text;
    EXPECT_NE(text.Find("Check your internet connection"), wxNOT_FOUND) << text;
    MultiLang own;
    own.AddText("E_CONFIG_SERVER", "Server #{server} failed: #{reason}");
    EXPECT_EQ(brambleton::ConfigServerFailureText(own, "h:1", "timed out"), "Server h:1 failed: timed out");
}

// Signed documents refused for a cause: the cause's key (or its built-in
// English) with the server, the releases and the expiry filled in.
TEST(StartupText, ARefusedReleaseNamesItsCause) {
    using Cause = ReleaseCheck::Cause;
    const auto verdict = [](Cause cause, uint64_t release, uint64_t expected, const std::string& expires) {
        ReleaseCheck::Verdict v;
        v.cause = cause;
        v.release = release;
        v.expected = expected;
        v.expires = expires;
        return v;
    };
    struct Case {
        const char* name;
        ReleaseCheck::Verdict verdict;
        const char* key;
        const char* english;
    };
    const Case cases[] = {
        {"expired", verdict(Cause::Expired, 6, 0, "2026-01-02"), "E_CONFIG_EXPIRED",
         "The settings from the configuration server h:1 expired on 2026-01-02 and no newer ones came.\n"},
        {"mismatch", verdict(Cause::Mismatch, 6, 5, ""), "E_CONFIG_MISMATCH",
         "The texts and the settings from the configuration server h:1 do not belong together (releases 5 and 6).\n"},
        {"below the minimum", verdict(Cause::BelowMinimum, 4, 5, ""), "E_CONFIG_OLD",
         "The configuration server h:1 sent older settings (release 4) than this downloader takes (release 5 or "
         "later).\n"},
        {"rollback", verdict(Cause::Rollback, 4, 9, ""), "E_CONFIG_OLD",
         "The configuration server h:1 sent older settings (release 4) than this downloader takes (release 9 or "
         "later).\n"},
        {"reused", verdict(Cause::Reused, 5, 5, ""), "E_CONFIG_CHANGED",
         "The configuration server h:1 sent settings of release 5 that differ from the ones of that release used "
         "before.\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        MultiLang none;
        const wxString text = brambleton::ReleaseRefusedText(none, "h:1", c.verdict);
        EXPECT_TRUE(text.StartsWith(c.english)) << text;
        MultiLang own;
        own.AddText(c.key, "#{server}|#{release}|#{expected}|#{expires}");
        EXPECT_EQ(brambleton::ReleaseRefusedText(own, "h:1", c.verdict),
                  "h:1|" + std::to_string(c.verdict.release) + "|" + std::to_string(c.verdict.expected) + "|" +
                      c.verdict.expires);
    }
}

// A configuration server that accepts the request for the configuration
// document and never answers: stage 3 fails with its box once the 30-second
// limit without a byte has passed, and the document is asked for only once.
TEST_F(Startup, AConfigurationServerThatNeverAnswersFailsStageThreeWithinTheLimit) {
    using Clock = std::chrono::steady_clock;
    server.reset();
    server = std::make_unique<TestServer>(
        "file_server.py", std::vector<std::string>{"--root", www.Path(), "--port", build_settings_port(), "--fault",
                                                   "/config/tolvo_ex_ket.xml=hang"});
    const Clock::time_point started = Clock::now();
    auto app = Start();
    // The wait for the box is the watchdog; that the limit ran once, not
    // once per retry, shows in the request count below.
    const std::string box = Xdo::WaitFor("^Error$", 55000, app->Pid());
    const Clock::duration took = Clock::now() - started;
    ASSERT_FALSE(box.empty()) << "no failure box";
    EXPECT_GE(took, std::chrono::seconds(29));
    Xdo::Key(box, "Return");
    EXPECT_NE(app->Wait(10000), -1);
    EXPECT_NE(Log().find("[E] ${E_INIT}\n detail(3) : Fail to get game configuration information.\n"),
              std::string::npos)
        << Log();
    const std::string stats = Xdo::Run("curl -s -m 10 http://127.0.0.1:" + build_settings_port() + "/_stats");
    const size_t entry = stats.find("\"/config/tolvo_ex_ket.xml\": {");
    ASSERT_NE(entry, std::string::npos) << stats;
    EXPECT_EQ(stats.find("\"count\": 1,", entry), stats.find("\"count\": ", entry)) << stats;
}
