// The download window workflow with the real binary: a real window under the
// test display (with a window manager, so dialogs take the focus and Alt+F4
// is a close request), driven with xdotool, in a temporary HOME, against the
// loopback file server on the built-in configuration port.

#include "app/brambleton.h"
#include "config/sha1.h"
#include "core/document_signer.h"
#include "platform/desktop_entry.h"
#include "support/app_process.h"
#include "support/desktop_services.h"
#include "support/private_bus.h"
#include "support/random_bytes.h"
#include "support/same_file.h"
#include "support/screen_reader.h"
#include "support/seed_collector.h"
#include "support/temp_dir.h"
#include "support/test_server.h"
#include "support/wayland_session.h"
#include "support/xdo.h"
#include "window/progress_format.h"

#include <gtest/gtest.h>
#include <json/json.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>
#include <wx/datetime.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <functional>
#include <map>
#include <memory>
#include <random>
#include <regex>
#include <sstream>
#include <thread>

namespace {

using namespace std::chrono_literals;

const char kTitle[] = "^Brambleton Game Downloader$";
// Places on the 620 x 500 frame (its own coordinates).
constexpr int kActionX = 534, kActionY = 398;  // download, resume and pause share it
constexpr int kCloseX = 602, kCloseY = 17;
// Slow enough to act while files are in flight, quick enough for the suite.
constexpr int kSlowRate = 60000;

// Builds the package: a zip (an installer script and a data file) split in
// three volumes, and one plain file that is not extracted.
const char kPackageScript[] = R"(import io, os, random, stat, sys, zipfile
out, size = sys.argv[1], int(sys.argv[2])
rng = random.Random(20261215)
payload = rng.randbytes(size)
open(os.path.join(out, "expected.pak"), "wb").write(payload)
buf = io.BytesIO()
with zipfile.ZipFile(buf, "w") as z:
    info = zipfile.ZipInfo("install.sh", date_time=(2026, 1, 1, 0, 0, 0))
    info.create_system = 3
    info.external_attr = (stat.S_IFREG | 0o644) << 16
    z.writestr(info, "#!/bin/sh\npwd > install-marker.txt\n")
    z.writestr(zipfile.ZipInfo("data/world.pak", date_time=(2026, 1, 1, 0, 0, 0)), payload)
data = buf.getvalue()
step = (len(data) + 2) // 3
for k in range(3):
    open(os.path.join(out, "game.zip.%03d" % (k + 1)), "wb").write(data[k * step:(k + 1) * step])
open(os.path.join(out, "readme.bin"), "wb").write(rng.randbytes(size // 2))
)";

const char* const kFiles[] = {"game.zip.001", "game.zip.002", "game.zip.003", "readme.bin"};

std::string ReadText(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

long long FileSize(const std::string& path) {
    struct stat info {};
    return ::stat(path.c_str(), &info) == 0 ? static_cast<long long>(info.st_size) : -1;
}

bool Exists(const std::string& path) { return ::access(path.c_str(), F_OK) == 0; }

std::string Quote(const std::string& text) {
    std::string quoted = "'";
    for (char c : text) quoted += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return quoted + "'";
}

struct Options {
    // Served at this rate (bytes per second) when above 0.
    int rate = 0;
    // Per file, fault modes of the server for it ("404", "nolength").
    std::map<std::string, std::string> modes;
    // Per file, the size the configuration lists instead of the real one.
    std::map<std::string, std::string> listed;
    // Controls left out of the window description.
    std::vector<std::string> omit;
    // Per file, the sha256 attribute of the configuration.
    std::map<std::string, std::string> sha256 = {};
};

class DownloadWindowE2e : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_NE(getenv("DISPLAY"), nullptr) << "needs the test display (scripts/test)";
        www.Write("config/tolvo_ex_multi_lang.xml",
                  ReadText(TestServer::SourceDir() + "/demo/www/config/tolvo_ex_multi_lang.xml"));
        tools.Write("package.py", kPackageScript);
        ASSERT_EQ(std::system(("python3 " + Quote(tools.File("package.py")) + " " + Quote(www.Path()) + " 180000")
                                  .c_str()),
                  0);
        // The desktop's opener, for a run without programs to start.
        tools.Write("bin/xdg-open", "#!/bin/sh\nprintf '%s\\n' \"$@\" >> \"" + tools.File("opened") + "\"\n");
        ::chmod(tools.File("bin/xdg-open").c_str(), 0755);

        windowManager = std::make_unique<AppProcess>("/usr/bin/openbox", std::vector<std::string>{"--sm-disable"},
                                                     std::map<std::string, std::string>{{"HOME", tools.Path()}});
        std::this_thread::sleep_for(300ms);
        server = std::make_unique<TestServer>("file_server.py",
                                              std::vector<std::string>{"--root", www.Path(), "--port", Port()});
        WriteConfig(Options());
    }

    void TearDown() override {
        if (HasFailure()) std::printf("--- log of the run ---\n%s\n", Log().c_str());
        other.reset();
        app.reset();
        windowManager.reset();
    }

    static std::string Port() {
        const std::string url = brambleton::ConfigDocumentUrl().ToStdString();
        std::smatch m;
        std::regex_search(url, m, std::regex(":(\\d+)/"));
        return m[1];
    }
    std::string ServerUrl() const { return "http://127.0.0.1:" + Port(); }

    void WriteConfig(const Options& options) {
        std::string files;
        int id = 1;
        for (const char* name : kFiles) {
            std::string modes;
            if (options.rate > 0) modes = "rate=" + std::to_string(options.rate);
            auto mode = options.modes.find(name);
            if (mode != options.modes.end()) modes += (modes.empty() ? "" : ",") + mode->second;
            const std::string url = ServerUrl() + (modes.empty() ? "/" : "/_f/" + modes + "/") + name;
            auto listed = options.listed.find(name);
            const std::string size =
                listed != options.listed.end() ? listed->second : std::to_string(FileSize(www.File(name)));
            auto digest = options.sha256.find(name);
            const std::string checked = digest != options.sha256.end() ? " sha256=\"" + digest->second + "\"" : "";
            files += "<file group=\"game\" url=\"" + url + "\" hash=\"" + size + "\" id=\"" + std::to_string(id++) +
                     "\"" + checked + "/>\n";
        }
        const std::vector<std::pair<std::string, std::string>> controls = {
            {"webview", "<ctrl id=\"webview\">&lt;html&gt;&lt;body style=\"background:#336\"&gt;banner&lt;/body&gt;&lt;/html&gt;</ctrl>"},
            {"download_file", "<ctrl id=\"download_file\" color=\"#E0E0E0\"></ctrl>"},
            {"download_rate", "<ctrl id=\"download_rate\" color=\"#E0E0E0\">#{speed}/s</ctrl>"},
            {"remaining_time", "<ctrl id=\"remaining_time\" color=\"#E0E0E0\">%H:%M:%S</ctrl>"},
            {"progress_text", "<ctrl id=\"progress_text\" color=\"#FFFFFF\">#{downloaded} / #{total}</ctrl>"},
            {"download", "<ctrl id=\"download\" color=\"#FFFFFF\" font=\"bold 11 sans\">${T_DOWNLOAD}</ctrl>"},
            {"resume", "<ctrl id=\"resume\" color=\"#FFFFFF\" font=\"bold 11 sans\">${T_RESUME}</ctrl>"},
            {"pause", "<ctrl id=\"pause\" color=\"#FFFFFF\" font=\"bold 11 sans\">${T_PAUSE}</ctrl>"},
            {"download_text", "<ctrl id=\"download_text\" color=\"#C8C8C8\"></ctrl>"},
            {"download_select", "<ctrl id=\"download_select\" color=\"#E0E0E0\">${T_SELECT}</ctrl>"},
            {"forum_link", "<ctrl id=\"forum_link\" color=\"#C8C8C8\" href=\"" + ServerUrl() + "/f\">${T_FORUM}</ctrl>"},
            {"register_link", "<ctrl id=\"register_link\" color=\"#C8C8C8\" href=\"" + ServerUrl() + "/r\">${T_REGISTER}</ctrl>"},
            {"resumer_name", "<ctrl id=\"resumer_name\">Resume \"Tolvo\" $download</ctrl>"},
        };
        std::string window;
        for (const auto& [id_, text] : controls) {
            if (std::find(options.omit.begin(), options.omit.end(), id_) == options.omit.end()) window += text + "\n";
        }
        std::string seeds;
        if (!seedUrls.empty()) {
            www.Write("interval.json", "{\"Result\": true, \"ResultCode\": 1, \"Milisecond\": 1}");
            seeds = "<seeds>\n<seed type=\"getthrowinterval\" url=\"" + ServerUrl() + "/interval.json\"/>\n";
            for (const auto& [type, url] : seedUrls) seeds += "<seed type=\"" + type + "\" url=\"" + url + "\"/>\n";
            seeds += "</seeds>\n";
        }
        www.Write("config/tolvo_ex_ket.xml",
                  "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<game>\n<patch version=\"1.0\"/>\n" + seeds + "<files>\n" + files +
                      "</files>\n<actions>\n<action type=\"uncompress\" target=\"game.zip.001\"/>\n"
                      "<action type=\"execute\" target=\"install.sh\"/>\n</actions>\n"
                      "<window id=\"main\" title=\"${T_TITLE}\" font=\"9 sans\" color=\"#2B2B2B\">\n" +
                      window + "</window>\n</game>\n");
    }

    // The document with one file of the folder, fetched from url, and no
    // actions; the window description stays the default one.
    void WriteOneFileConfig(const std::string& url, long long size) {
        WriteConfig(Options());
        std::string doc = ReadText(www.File("config/tolvo_ex_ket.xml"));
        const size_t files = doc.find("<files>\n") + 8;
        doc.replace(files, doc.find("</files>") - files,
                    "<file group=\"game\" url=\"" + url + "\" hash=\"" + std::to_string(size) + "\" id=\"1\"/>\n");
        const size_t actions = doc.find("<actions>\n") + 10;
        doc.replace(actions, doc.find("</actions>") - actions, "");
        www.Write("config/tolvo_ex_ket.xml", doc);
    }

    // The body bytes the running server has sent of path ("/big.bin"), 0
    // while it does not answer.
    long long ServedBytes(const std::string& path) {
        tools.Write("stats.json", "");
        const std::string command =
            "curl -s -m 10 -o " + Quote(tools.File("stats.json")) + " " + Quote(ServerUrl() + "/_stats");
        if (std::system(command.c_str()) != 0) return 0;
        std::smatch found;
        const std::string stats = ReadText(tools.File("stats.json"));
        if (!std::regex_search(stats, found, std::regex("\"" + path + "\": \\{[^}]*\"bytes\": (\\d+)"))) return 0;
        return std::stoll(found[1]);
    }

    void Start(const std::vector<std::string>& args = {}) {
        Launch(args);
        frame = Xdo::WaitFor(kTitle, 30000, app->Pid());
        ASSERT_FALSE(frame.empty()) << "no download window";
        std::this_thread::sleep_for(300ms);
    }

    // Starts the program, its window shown wherever extraEnv says.
    void Launch(const std::vector<std::string>& args) {
        app.reset();
        const char* path = getenv("PATH");
        std::map<std::string, std::string> env{{"HOME", home.Path()},
                                               {"XDG_DATA_HOME", ""},
                                               {"XDG_CONFIG_HOME", ""},
                                               {"PATH", tools.File("bin") + ":" + (path ? path : "/usr/bin:/bin")},
                                               {"LANG", "en_US.UTF-8"},
                                               {"LC_ALL", ""},
                                               {"LC_MESSAGES", ""}};
        for (const auto& [name, value] : extraEnv) env[name] = value;
        app = std::make_unique<AppProcess>(AppProcess::Binary() + programSuffix, args, env);
    }

    // Clicks a place of the frame. The pointer first leaves the frame, so
    // the button sees a fresh enter even when a dialog was over it.
    void ClickAt(int x, int y) {
        Xdo::Run("timeout 10 xdotool mousemove 1 1 >/dev/null 2>&1");
        std::this_thread::sleep_for(100ms);
        Xdo::Run("timeout 10 xdotool mousemove --window " + frame + " " + std::to_string(x) + " " + std::to_string(y) +
                 " >/dev/null 2>&1");
        std::this_thread::sleep_for(150ms);
        Xdo::Run("timeout 10 xdotool click 1 >/dev/null 2>&1");
    }

    // Waits for the message box with this caption and presses keys on it.
    void Answer(const std::string& caption, const std::string& keys) {
        const std::string box = Xdo::WaitFor("^" + caption + "$", 20000, app->Pid());
        ASSERT_FALSE(box.empty()) << "no \"" << caption << "\" box";
        std::this_thread::sleep_for(200ms);
        // Keys go to the focused window: sent while the main window still has
        // the focus, Return would press its focused button instead.
        for (int i = 0; i < 50; ++i) {
            Xdo::Run("timeout 10 xdotool windowactivate " + box + " >/dev/null 2>&1; timeout 10 xdotool windowfocus --sync " +
                     box + " >/dev/null 2>&1");
            std::string focused = Xdo::Run("timeout 5 xdotool getwindowfocus 2>/dev/null");
            while (!focused.empty() && (focused.back() == '\n' || focused.back() == ' ')) focused.pop_back();
            if (focused == box) break;
            std::this_thread::sleep_for(100ms);
        }
        Xdo::Run("timeout 10 xdotool key " + keys + " >/dev/null 2>&1");
        for (int i = 0; i < 50 && !Xdo::Find("^" + caption + "$", app->Pid()).empty(); ++i)
            std::this_thread::sleep_for(100ms);
    }

    int WaitExit(int timeoutMs = 30000) { return app->Wait(timeoutMs); }
    // Waits until the log holds the text.
    bool WaitForLog(const std::string& text, int timeoutMs = 30000) const {
        for (int waited = 0; waited < timeoutMs; waited += 50) {
            if (Log().find(text) != std::string::npos) return true;
            std::this_thread::sleep_for(50ms);
        }
        return false;
    }
    // After a failure box: the window stays and offers to try again.
    bool WaitForRetryOffer() const { return WaitForLog("-> Idle, KeepForRetry"); }

    std::string Folder() const { return home.File("download"); }
    std::string WorkFolder() const {
        return home.Path() + "/.local/share/TALVEN/brambleton" + programSuffix + "/" +
               Sha1::Sha1Hex(brambleton::ConfigDocumentUrl()).ToStdString();
    }
    std::string ResumeRecord() const { return WorkFolder() + "/resumer.xml"; }
    std::string Log() const {
        return ReadText(WorkFolder() + "/" + wxDateTime::Now().Format("%Y-%m-%d.log").ToStdString());
    }
    long long BytesOnDisk() const {
        long long sum = 0;
        for (const char* name : kFiles) sum += std::max(0LL, FileSize(Folder() + "/" + name));
        return sum;
    }
    // Waits until some bytes of the package are on disk.
    void WaitForBytes(long long atLeast = 1) {
        for (int i = 0; i < 200 && BytesOnDisk() < atLeast; ++i) std::this_thread::sleep_for(50ms);
        ASSERT_GE(BytesOnDisk(), atLeast);
    }
    bool Stalled() const {
        std::this_thread::sleep_for(600ms);  // bytes in flight settle
        const long long before = BytesOnDisk();
        std::this_thread::sleep_for(1200ms);
        return BytesOnDisk() == before;
    }

    // The finished run: volumes joined, extracted and deleted, the installer
    // started in its folder, the plain file intact, no resume record.
    void ExpectInstalled() {
        for (int i = 0; i < 100 && !Exists(Folder() + "/install-marker.txt"); ++i) std::this_thread::sleep_for(50ms);
        EXPECT_EQ(ReadText(Folder() + "/install-marker.txt"), Folder() + "\n");
        EXPECT_TRUE(SameFile(ReadText(Folder() + "/data/world.pak"), ReadText(www.File("expected.pak"))));
        EXPECT_TRUE(SameFile(ReadText(Folder() + "/readme.bin"), ReadText(www.File("readme.bin"))));
        for (const char* volume : {"game.zip.001", "game.zip.002", "game.zip.003"})
            EXPECT_FALSE(Exists(Folder() + "/" + volume)) << volume;
        EXPECT_FALSE(Exists(ResumeRecord()));
    }

    // Another program's window in front of the download window.
    void PutAnotherWindowInFront() {
        other = std::make_unique<AppProcess>("/usr/bin/xmessage", std::vector<std::string>{"-title", "Other", "another program"},
                                             std::map<std::string, std::string>{});
        const std::string window = Xdo::WaitFor("^Other$", 20000, other->Pid());
        ASSERT_FALSE(window.empty());
        for (int i = 0; i < 50; ++i) {
            Xdo::Run("timeout 10 xdotool windowactivate " + window + " >/dev/null 2>&1");
            std::string active = Xdo::Run("timeout 5 xdotool getactivewindow 2>/dev/null");
            while (!active.empty() && (active.back() == '\n' || active.back() == ' ')) active.pop_back();
            if (active == window) return;
            std::this_thread::sleep_for(100ms);
        }
        FAIL() << "the other window did not come in front";
    }
    // r, g, b of one pixel of the frame's picture.
    static std::vector<int> Pixel(const std::string& png, int x, int y) {
        const std::string text = Xdo::Run("convert " + Quote(png) + " -format '%[fx:int(255*p{" + std::to_string(x) +
                                          "," + std::to_string(y) + "}.r)],%[fx:int(255*p{" + std::to_string(x) +
                                          "," + std::to_string(y) + "}.g)],%[fx:int(255*p{" + std::to_string(x) +
                                          "," + std::to_string(y) + "}.b)]' info:");
        std::vector<int> rgb;
        std::stringstream in(text);
        std::string part;
        while (std::getline(in, part, ',')) rgb.push_back(std::atoi(part.c_str()));
        return rgb;
    }
    std::string Screenshot(const std::string& name) {
        std::string png = tools.File(name + ".png");
        Xdo::Run("timeout 10 xdotool mousemove 1 1 >/dev/null 2>&1");
        std::this_thread::sleep_for(200ms);
        Xdo::Run("timeout 20 import -window " + frame + " " + Quote(png) + " >/dev/null 2>&1");
        return png;
    }

    // Every seed type at the shared collector, emptied for this run.
    SeedCollector& UseCollector() {
        SeedCollector& collector = SeedCollector::Shared();
        collector.Reset();
        for (const char* type : {"getseedkey", "poststart", "postseed", "postend"}) seedUrls[type] = collector.Url(type);
        return collector;
    }

    // The collector's view of a run that failed after finishing files: every
    // end report of the failure says "E_UNEXPECTED", whatever the cause, and
    // the last progress report of each finished (fast) file carries the
    // speed of its transfer.
    static void ExpectFailureAsTheCollectorCountsIt(const SeedCollector& collector) {
        // The reporter sends on its own thread: the window may offer the retry
        // before the failure's end report reached the collector.
        for (int waited = 0; waited < 300; ++waited) {
            bool arrived = false;
            for (const Json::Value& end : collector.Reports("postend")) {
                arrived = arrived || end["parsed"]["Seed"]["SeedStatus"].asString() == "30";
            }
            if (arrived) break;
            std::this_thread::sleep_for(100ms);
        }
        int failures = 0;
        int finished = 0;
        Json::Value lastProgress;
        for (const Json::Value& request : collector.Reports()) {
            const std::string type = request["type"].asString();
            if (type != "postseed" && type != "postend") continue;
            EXPECT_TRUE(request["ok"].asBool()) << request["error"].asString();
            Json::Value report;
            Json::CharReaderBuilder builder;
            std::istringstream text(request["report"].asString());
            std::string errors;
            ASSERT_TRUE(Json::parseFromStream(builder, text, &report, &errors)) << errors;
            if (type == "postseed") {
                lastProgress = report["Seed"];
                continue;
            }
            const Json::Value& seed = report["Seed"];
            const std::string file = report["ActionInfo"]["FileURL"].asString();
            SCOPED_TRACE(file + " " + seed["SeedStatus"].asString());
            if (seed["SeedStatus"].asString() == "30") {
                ++failures;
                EXPECT_EQ(seed["ResultMessage"].asString(), "E_UNEXPECTED");
                EXPECT_EQ(seed["ResultCode"].asInt(), -1);
            } else if (seed["SeedStatus"].asString() == "20") {
                ++finished;
                ASSERT_TRUE(lastProgress.isObject()) << "no progress report before the end";
                const long long bps = lastProgress["BPS"].asInt64();
                const long long bytes = std::stoll(lastProgress["DownloadByte"].asString());
                EXPECT_GT(bps, 0) << "a finished file reported no speed";
                // Its bytes at that speed take no longer than the run did.
                EXPECT_GE(bps, bytes / 120) << "not the speed of this transfer";
            }
        }
        EXPECT_EQ(failures, 1) << "one failure, one end report of it";
        EXPECT_GE(finished, 1) << "no file finished before the failure";
    }

    TempDir www;
    TempDir home;
    TempDir tools;
    std::unique_ptr<AppProcess> windowManager;
    std::unique_ptr<TestServer> server;
    std::unique_ptr<AppProcess> app;
    // Another program, whose window is put in front.
    std::unique_ptr<AppProcess> other;
    std::string frame;
    // Seed type to address for WriteConfig; the throw interval is then
    // served as 1 second.
    std::map<std::string, std::string> seedUrls;
    // "-signed": the program built with the demo's document signing key.
    std::string programSuffix;
    // More environment for the program ("" removes a variable).
    std::map<std::string, std::string> extraEnv;
};

// The action pictures are plain red (lighter under the pointer) or blue.
bool IsRed(const std::vector<int>& rgb) { return rgb.size() == 3 && rgb[0] > 200 && rgb[1] < 120 && rgb[2] < 120; }

bool Near(const std::vector<int>& rgb, int r, int g, int b) {
    return rgb.size() == 3 && std::abs(rgb[0] - r) <= 24 && std::abs(rgb[1] - g) <= 24 && std::abs(rgb[2] - b) <= 24;
}

::testing::AssertionResult ColourIs(const std::vector<int>& rgb, int r, int g, int b) {
    if (Near(rgb, r, g, b)) return ::testing::AssertionSuccess();
    std::string got;
    for (int c : rgb) got += std::to_string(c) + " ";
    return ::testing::AssertionFailure() << "pixel is " << got << "instead of " << r << " " << g << " " << b;
}

TEST_F(DownloadWindowE2e, DownloadsExtractsRunsTheInstallerAndEnds) {
    Start();
    // The laid-out window: skin size, the red download button, the gauge
    // track, the folder box and the grey title-bar buttons.
    EXPECT_NE(Xdo::Run("timeout 10 xdotool getwindowgeometry " + frame).find("Geometry: 620x500"), std::string::npos);
    // Docks match the window with the installed brambleton.desktop (its
    // StartupWMClass) by both parts of the window class.
    EXPECT_EQ(Xdo::Run("timeout 10 xprop -id " + frame + " WM_CLASS"),
              "WM_CLASS(STRING) = \"brambleton\", \"brambleton\"\n");
    const std::string png = Screenshot("idle");
    EXPECT_TRUE(IsRed(Pixel(png, 472, 380))) << "download button";
    EXPECT_TRUE(ColourIs(Pixel(png, 420, 408), 0x42, 0x42, 0x42)) << "gauge track";
    EXPECT_TRUE(ColourIs(Pixel(png, 20, 398), 0x25, 0x25, 0x25)) << "gauge border";
    EXPECT_TRUE(ColourIs(Pixel(png, 455, 448), 0x25, 0x25, 0x25)) << "folder box";
    EXPECT_FALSE(ColourIs(Pixel(png, 300, 200), 0x2B, 0x2B, 0x2B)) << "banner area";

    ClickAt(kActionX, kActionY);
    EXPECT_EQ(WaitExit(), 0);
    ExpectInstalled();
}

TEST_F(DownloadWindowE2e, PauseStopsTheTransferAndResumeFinishesIt) {
    WriteConfig(Options{kSlowRate, {}, {}, {}});
    Start();
    ClickAt(kActionX, kActionY);
    WaitForBytes();
    EXPECT_FALSE(IsRed(Pixel(Screenshot("running"), 472, 380)))
        << "the blue pause button replaces the red download button";

    ClickAt(kActionX, kActionY);  // pause
    EXPECT_TRUE(Stalled()) << "still downloading while paused";
    EXPECT_TRUE(IsRed(Pixel(Screenshot("paused"), 472, 380))) << "the red resume button";

    ClickAt(kActionX, kActionY);  // resume
    EXPECT_EQ(WaitExit(), 0);
    ExpectInstalled();
}

TEST_F(DownloadWindowE2e, StopKeepingTheFilesThenResumeAfterARestart) {
    WriteConfig(Options{kSlowRate, {}, {}, {}});
    const std::vector<std::string> args = {"two words", "$HOME;x", "100%"};
    Start(args);
    ClickAt(kActionX, kActionY);
    WaitForBytes(100000);
    ClickAt(kCloseX, kCloseY);
    Answer("Stop", "alt+k");  // Keep files
    Answer("Shortcut Created", "Return");
    EXPECT_EQ(WaitExit(), 0);

    // The record and the launcher are there; the partial files stay.
    ASSERT_TRUE(Exists(ResumeRecord()));
    const long long kept = BytesOnDisk();
    EXPECT_GT(kept, 0);
    const std::string launcher = home.File("Desktop/" + DesktopEntry::FileName("Resume \"Tolvo\" $download").ToStdString());
    struct stat info {};
    ASSERT_EQ(::stat(launcher.c_str(), &info), 0) << Log();
    EXPECT_EQ(info.st_mode & 0777, 0755u);
    std::vector<wxString> wxArgs;
    for (const std::string& a : args) wxArgs.push_back(wxString::FromUTF8(a));
    EXPECT_NE(ReadText(launcher).find("\nExec=" + DesktopEntry::ExecValue(wxString::FromUTF8(AppProcess::Binary()), wxArgs)
                                                    .ToStdString() + "\n"),
              std::string::npos)
        << ReadText(launcher);
    EXPECT_NE(ReadText(launcher).find("\nIcon=brambleton\n"), std::string::npos) << "the installed icon";

    // The next start offers the resume button and waits for it.
    Start(args);
    EXPECT_TRUE(Stalled()) << "downloading before resume was pressed";
    EXPECT_EQ(BytesOnDisk(), kept);
    ClickAt(kActionX, kActionY);
    EXPECT_EQ(WaitExit(), 0);
    ExpectInstalled();
    EXPECT_FALSE(Exists(launcher)) << "the launcher outlived the complete run";
    // The first file continued where it stopped instead of starting over.
    EXPECT_NE(Xdo::Run("curl -s -m 10 " + ServerUrl() + "/_stats").find("\"range\": \"bytes="), std::string::npos);
}

TEST_F(DownloadWindowE2e, StopDiscardingTheFilesDeletesThem) {
    WriteConfig(Options{kSlowRate, {}, {}, {}});
    Start();
    ClickAt(kActionX, kActionY);
    WaitForBytes(50000);
    ClickAt(kCloseX, kCloseY);
    Answer("Stop", "alt+d");  // Delete files
    EXPECT_EQ(WaitExit(), 0);
    EXPECT_EQ(BytesOnDisk(), 0);
    for (const char* name : kFiles) EXPECT_FALSE(Exists(Folder() + "/" + name)) << name;
    EXPECT_FALSE(Exists(ResumeRecord()));
}

// The window manager's close request (Alt+F4 is bound by it) asks like the
// close button; Cancel lets the paused workers go on.
TEST_F(DownloadWindowE2e, CancelKeepsDownloadingAfterThePausedQuestion) {
    WriteConfig(Options{kSlowRate, {}, {}, {}});
    Start();
    ClickAt(kActionX, kActionY);
    WaitForBytes();
    Xdo::Run("timeout 10 xdotool windowactivate --sync " + frame +
             " >/dev/null 2>&1; timeout 10 xdotool key alt+F4 >/dev/null 2>&1");
    ASSERT_FALSE(Xdo::WaitFor("^Stop$", 10000, app->Pid()).empty()) << "no question on the close request";
    EXPECT_TRUE(Stalled()) << "workers not paused during the question";
    Answer("Stop", "Escape");
    // Paused workers would never finish: the run ending proves they went on.
    EXPECT_EQ(WaitExit(), 0);
    ExpectInstalled();
}

TEST_F(DownloadWindowE2e, AFileThatCannotBeFetchedKeepsTheRecordAndResumeFinishesTheRun) {
    SeedCollector& collector = UseCollector();
    // Gone from the server for this run (the configuration stays the same).
    const std::string missing = www.File("game.zip.002");
    Options options;
    options.listed["game.zip.002"] = std::to_string(FileSize(missing));
    ASSERT_EQ(std::rename(missing.c_str(), (missing + ".away").c_str()), 0);
    WriteConfig(options);
    Start();
    ClickAt(kActionX, kActionY);
    Answer("Error", "Return");
    ASSERT_TRUE(WaitForRetryOffer()) << Log();
    EXPECT_TRUE(app->Running());
    const std::string log = Log();
    // The failure's text naming the file, then its key and the status.
    EXPECT_NE(log.find("[E] The download server does not have the file game.zip.002 (HTTP status 404). Press the "
                       "button to try again later: the download continues where it stopped. If this goes on, "
                       "contact the game's publisher. (E_HTTP_STATUS : 404)\n"),
              std::string::npos)
        << log;
    ASSERT_TRUE(Exists(ResumeRecord()));
    const std::string record = ReadText(ResumeRecord());
    EXPECT_NE(record.find("game.zip.001\" hash=\"" + std::to_string(FileSize(www.File("game.zip.001"))) +
                          "\" id=\"1\" file_size=\"" + std::to_string(FileSize(www.File("game.zip.001"))) +
                          "\" downloaded_size=\"" + std::to_string(FileSize(www.File("game.zip.001")))),
              std::string::npos)
        << record;
    // Files after it may have been fetched ahead meanwhile: the record
    // counts no more of any of them than the folder holds.
    const std::regex counted("url=\"[^\"]*/([^/\"]+)\"[^>]*downloaded_size=\"(\\d+)\"");
    for (auto it = std::sregex_iterator(record.begin(), record.end(), counted); it != std::sregex_iterator(); ++it) {
        const std::string name = (*it)[1];
        const long long size = std::stoll((*it)[2]);
        SCOPED_TRACE(name);
        EXPECT_LE(size, std::max(0LL, FileSize(Folder() + "/" + name)));
        if (size > 0) {
            EXPECT_TRUE(SameFile(ReadText(Folder() + "/" + name).substr(0, size), ReadText(www.File(name)).substr(0, size)));
        }
    }
    ExpectFailureAsTheCollectorCountsIt(collector);

    // The launcher is there as after a stop that keeps the files, and the
    // window's resume continues the run once the server has the file again.
    const std::string launcher = home.File("Desktop/" + DesktopEntry::FileName("Resume \"Tolvo\" $download").ToStdString());
    ASSERT_TRUE(Exists(launcher)) << Log();
    const long long servedFirst = ServedBytes("/game.zip.001");
    EXPECT_GT(servedFirst, 0);
    ASSERT_EQ(std::rename((missing + ".away").c_str(), missing.c_str()), 0);
    EXPECT_TRUE(Stalled()) << "downloading before resume was pressed";
    ClickAt(kActionX, kActionY);  // resume
    EXPECT_EQ(WaitExit(), 0);
    ExpectInstalled();
    EXPECT_EQ(ServedBytes("/game.zip.001"), servedFirst) << "the finished file was fetched again";
    EXPECT_FALSE(Exists(launcher)) << "the launcher outlived the complete run";
}

TEST_F(DownloadWindowE2e, FolderProblemsAreShownAndNothingStarts) {
    struct Case {
        const char* name;
        std::function<void(const std::string&)> prepare;
    } cases[] = {
        {"cannot be created",
         [](const std::string& folder) { std::ofstream(folder) << "a file where the folder should be"; }},
        {"cannot be written",
         [](const std::string& folder) {
             if (::geteuid() == 0) {
                 // The superuser may write any ordinary folder; the kernel's
                 // process folders refuse it too.
                 ASSERT_EQ(::symlink("/proc/1", folder.c_str()), 0);
                 return;
             }
             ::mkdir(folder.c_str(), 0555);
             ::chmod(folder.c_str(), 0555);
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ::chmod(Folder().c_str(), 0755);
        std::remove(Folder().c_str());
        c.prepare(Folder());
        Start();
        ClickAt(kActionX, kActionY);
        Answer("Error", "Return");
        // Still idle: the window stays, and the close button ends it at once.
        std::this_thread::sleep_for(500ms);
        EXPECT_TRUE(app->Running());
        ClickAt(kCloseX, kCloseY);
        EXPECT_EQ(WaitExit(10000), 0);
        EXPECT_EQ(BytesOnDisk(), 0);
        ::chmod(Folder().c_str(), 0755);
    }
}

TEST_F(DownloadWindowE2e, FilesAlreadyInTheFolderAreContinuedOrReplaced) {
    struct Case {
        const char* name;
        const char* keys;
        const char* range;
    } cases[] = {
        {"yes continues them", "alt+y", "bytes=1000-"},
        {"no deletes them first", "alt+n", "bytes=0-"},
    };
    const std::string readme = ReadText(www.File("readme.bin"));
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::system(("rm -rf " + Quote(Folder())).c_str());
        home.Write("download/readme.bin", readme.substr(0, 1000));
        Xdo::Run("curl -s -m 10 " + ServerUrl() + "/_reset");
        Start();
        ClickAt(kActionX, kActionY);
        Answer("Resume", c.keys);
        EXPECT_EQ(WaitExit(), 0);
        EXPECT_TRUE(SameFile(ReadText(Folder() + "/readme.bin"), readme));
        const std::string stats = Xdo::Run("curl -s -m 10 " + ServerUrl() + "/_stats");
        const std::regex range("\"/readme.bin\": \\{[^}]*\"range\": \"" + std::string(c.range));
        EXPECT_TRUE(std::regex_search(stats, range)) << stats;
    }
}

// A file that announces no length is sized by the configuration; a listed
// size beyond the free space ends with the full-disk message.
// Short of room the window says so and stays, so the person can pick
// another folder; closing it then ends without a question.
TEST_F(DownloadWindowE2e, ASizeBeyondTheFreeSpaceIsToldAndTheWindowStays) {
    WriteConfig(Options{0, {{"readme.bin", "nolength"}}, {{"readme.bin", "999999999999999999"}}, {}});
    Start();
    ClickAt(kActionX, kActionY);
    Answer("Error", "Return");
    std::this_thread::sleep_for(1s);
    EXPECT_TRUE(app->Running()) << "closed on a full disk";
    ClickAt(kCloseX, kCloseY);
    EXPECT_EQ(WaitExit(), 0);
    EXPECT_EQ(BytesOnDisk(), 0);
    EXPECT_FALSE(Exists(ResumeRecord()));
}

// The speed limit comes from the command line or from the menu of a right
// click (here on the banner, whose web engine has a menu of its own), and
// the work folder remembers it for the next start.
TEST_F(DownloadWindowE2e, TheSpeedLimitComesFromTheCommandLineOrTheMenuAndIsRemembered) {
    const std::string settings = WorkFolder() + "/settings.xml";
    auto remembered = [&](uint64_t limit) {
        const std::string want = "<max_speed>" + std::to_string(limit) + "</max_speed>";
        for (int i = 0; i < 100 && ReadText(settings).find(want) == std::string::npos; ++i)
            std::this_thread::sleep_for(100ms);
        return ReadText(settings).find(want) != std::string::npos;
    };
    {
        AppProcess bad(AppProcess::Binary(), {"--max-speed", "fast"}, {{"HOME", home.Path()}});
        EXPECT_NE(bad.Wait(20000), 0) << "a rate that is none must not start";
        EXPECT_TRUE(Xdo::Find(kTitle, bad.Pid()).empty());
    }

    Start({"--max-speed", "1MB"});
    EXPECT_TRUE(remembered(1 << 20)) << ReadText(settings);
    Xdo::Run("timeout 10 xdotool mousemove --window " + frame + " 300 190 click 3 >/dev/null 2>&1");
    std::this_thread::sleep_for(700ms);
    Xdo::Run("timeout 10 xdotool key Down Down Down Down Down Down Return >/dev/null 2>&1");
    EXPECT_TRUE(remembered(500 << 10)) << ReadText(settings);
    ClickAt(kCloseX, kCloseY);
    EXPECT_EQ(WaitExit(), 0);

    // The next start downloads under the remembered limit.
    Start();
    ClickAt(kActionX, kActionY);
    EXPECT_EQ(WaitExit(), 0);
    ExpectInstalled();
    const std::string log = Log();
    EXPECT_NE(log.find("[D] Download speed limit : 1 MB/s\n"), std::string::npos) << log;
    const size_t chosen = log.find("[D] Download speed limit : 500 KB/s\n");
    ASSERT_NE(chosen, std::string::npos) << log;
    EXPECT_NE(log.find("[D] Download speed limit : 500 KB/s\n", chosen + 1), std::string::npos) << log;
}

// Files with digests in the configuration: the ones that match are kept, a
// file that fails its digest on both fetches stops the run with the failure
// box, and the resume record keeps none of its bytes.
TEST_F(DownloadWindowE2e, CheckedFilesAreKeptAndAFileDamagedTwiceStops) {
    std::map<std::string, std::string> digests;
    for (const char* name : kFiles) {
        std::string hex = Xdo::Run("sha256sum " + Quote(www.File(name))).substr(0, 64);
        for (char& c : hex) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
        digests[name] = hex;  // written in capitals: still the same digest
    }
    digests["readme.bin"] = std::string(64, 'a');
    SeedCollector& collector = UseCollector();
    WriteConfig(Options{0, {}, {}, {}, digests});
    Start();
    ClickAt(kActionX, kActionY);
    Answer("Error", "Return");
    ASSERT_TRUE(WaitForRetryOffer()) << Log();
    ClickAt(kCloseX, kCloseY);
    EXPECT_EQ(WaitExit(), 0);
    const std::string log = Log();
    EXPECT_NE(log.find("[E] The file readme.bin arrived damaged twice"), std::string::npos) << log;
    size_t mismatches = 0;
    for (size_t at = log.find("sha256 mismatch"); at != std::string::npos; at = log.find("sha256 mismatch", at + 1))
        ++mismatches;
    EXPECT_EQ(mismatches, 2u) << log;
    // A volume is kept as it came, or was extracted beside the download and
    // deleted, as its journal says.
    const std::string journal = ReadText(Folder() + "/game.zip.001.journal");
    const char* const volumes[] = {"game.zip.001", "game.zip.002", "game.zip.003"};
    for (size_t v = 0; v < 3; ++v) {
        if (Exists(Folder() + "/" + volumes[v]))
            EXPECT_TRUE(SameFile(ReadText(Folder() + "/" + volumes[v]), ReadText(www.File(volumes[v])))) << volumes[v];
        else
            EXPECT_NE(journal.find("\nv " + std::to_string(v) + "\n"), std::string::npos) << volumes[v] << journal;
    }
    EXPECT_EQ(FileSize(Folder() + "/readme.bin"), 0);
    ASSERT_TRUE(Exists(ResumeRecord()));
    EXPECT_NE(ReadText(ResumeRecord()).find("readme.bin\" hash=\"" + std::to_string(FileSize(www.File("readme.bin"))) +
                                            "\" id=\"4\" file_size=\"" +
                                            std::to_string(FileSize(www.File("readme.bin"))) +
                                            "\" downloaded_size=\"0\""),
              std::string::npos)
        << ReadText(ResumeRecord());
    ExpectFailureAsTheCollectorCountsIt(collector);
}

// The program that takes only signed documents, with a signed configuration
// that lists every file's digest, while the server hands out other bytes for
// one volume: that file fails its digest on both fetches and the run stops
// as for any damaged file, so the installer inside the archive never starts.
TEST_F(DownloadWindowE2e, ASignedConfigurationStartsNoInstallerFromDamagedBytes) {
    programSuffix = "-signed";
    std::map<std::string, std::string> digests;
    for (const char* name : kFiles) digests[name] = Xdo::Run("sha256sum " + Quote(www.File(name))).substr(0, 64);
    WriteConfig(Options{0, {}, {}, {}, digests});
    const DocumentSigner signer(TestServer::SourceDir() + "/demo/signing_private_key.pem");
    for (const char* document : {"config/tolvo_ex_multi_lang.xml", "config/tolvo_ex_ket.xml"}) {
        const std::string bytes = www.Read(document);
        www.Write(std::string(document) + ".sig", signer.SignatureFileText(bytes.data(), bytes.size(), 1, "2099-12-31"));
    }
    std::string volume = www.Read("game.zip.003");
    volume[volume.size() / 2] ^= 0x20;
    www.Write("game.zip.003", volume);

    Start();
    ClickAt(kActionX, kActionY);
    Answer("Error", "Return");
    ASSERT_TRUE(WaitForRetryOffer()) << Log();
    ClickAt(kCloseX, kCloseY);
    EXPECT_EQ(WaitExit(), 0);
    const std::string log = Log();
    EXPECT_NE(log.find("sha256 mismatch"), std::string::npos) << log;
    EXPECT_NE(log.find("[E] The file game.zip.003 arrived damaged twice"), std::string::npos) << log;
    // Entries of the volumes that passed their digests may be out (they are
    // extracted beside the download); none of the damaged one's, and the
    // installer never starts.
    EXPECT_FALSE(Exists(Folder() + "/install-marker.txt"));
    EXPECT_FALSE(Exists(Folder() + "/data/world.pak"));
}

TEST_F(DownloadWindowE2e, AControlMissingFromTheDescriptionIsSkipped) {
    WriteConfig(Options{0, {}, {}, {"pause", "progress_text", "download_rate", "forum_link", "register_link"}});
    Start();
    ClickAt(kActionX, kActionY);
    EXPECT_EQ(WaitExit(), 0);
    ExpectInstalled();
}


// An extraction that fails shows the failure box, starts no installer and
// ends. What stays on disk serves the next start, which takes the
// existing-files path: a damaged archive was deleted and is fetched again;
// an archive that could not be written out is kept and extracted again
// without any download.
// A failed extraction: the box, nothing started, and the window offers to
// go on: the download for a damaged (removed) archive, the extraction for
// one that was kept. The run then ends installed.
TEST_F(DownloadWindowE2e, AFailedExtractionStaysAndTheRetryFinishes) {
    const std::string goodVolume = ReadText(www.File("game.zip.002"));
    struct Case {
        const char* name;
        std::function<void()> spoil;
        std::function<void()> repair;
        bool archiveKept;
    } const cases[] = {
        {"a damaged archive",
         [&] {
             std::string bad = goodVolume;
             bad[bad.size() / 2] ^= 0x55;  // inside the stored data: its CRC fails
             www.Write("game.zip.002", bad);
         },
         [&] { www.Write("game.zip.002", goodVolume); }, false},
        {"a file where a folder must go",
         [&] { home.Write("download/data", "in the way"); },
         [&] { std::remove(home.File("download/data").c_str()); }, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::system(("rm -rf " + Quote(Folder())).c_str());
        c.spoil();
        Start();
        ClickAt(kActionX, kActionY);
        Answer("Error", "Return");
        ASSERT_TRUE(WaitForLog(c.archiveKept ? "ExtractionFailed in Extracting -> Idle, TellExtractionFailed"
                                             : "ArchiveDamaged in Extracting -> Idle, TellExtractionFailed"))
            << Log();
        std::this_thread::sleep_for(1s);  // an installer would have left its marker by now
        EXPECT_TRUE(app->Running());
        EXPECT_FALSE(Exists(Folder() + "/install-marker.txt"));
        EXPECT_FALSE(Exists(Folder() + "/data/world.pak"));
        EXPECT_TRUE(SameFile(ReadText(Folder() + "/readme.bin"), ReadText(www.File("readme.bin"))));
        EXPECT_NE(Log().find("[E] The game files could not be extracted in " + Folder()), std::string::npos) << Log();
        for (const char* volume : {"game.zip.001", "game.zip.002", "game.zip.003"}) {
            if (c.archiveKept) {
                EXPECT_TRUE(SameFile(ReadText(Folder() + "/" + volume), ReadText(www.File(volume)))) << volume;
            } else {
                EXPECT_FALSE(Exists(Folder() + "/" + volume)) << volume;
            }
        }

        c.repair();
        Xdo::Run("curl -s -m 10 " + ServerUrl() + "/_reset");
        ClickAt(kActionX, kActionY);  // download again, or extract again
        if (!c.archiveKept) Answer("Resume", "alt+y");  // the files already there are kept
        EXPECT_EQ(WaitExit(), 0);
        ExpectInstalled();
        const std::string stats = Xdo::Run("curl -s -m 10 " + ServerUrl() + "/_stats");
        const bool fetched = std::regex_search(stats, std::regex("\"/game.zip.00[123]\": \\{[^}]*\"get\": [1-9]"));
        EXPECT_EQ(fetched, !c.archiveKept) << stats;
        EXPECT_FALSE(std::regex_search(stats, std::regex("\"/readme.bin\": \\{[^}]*\"get\": [1-9]"))) << stats;
    }
}

// Collectors that hang (one accepts the connection and never speaks, one
// completes TLS and never answers) with the key exchange working: a pause
// click acts before a hanging request's 5-second limit, the resume
// continues, the run completes, and the process ends at its 3-second finish
// limit, not at a request's, logging the reports it left unsent. The same
// after a stop that keeps the download.
TEST_F(DownloadWindowE2e, AHangingCollectorHoldsNeitherTheWindowNorTheEnd) {
    using Clock = std::chrono::steady_clock;
    SeedCollector& collector = SeedCollector::Shared();
    TestServer silent("collector.py", {"--silent"});
    const std::string silentUrl = "https://127.0.0.1:" + std::to_string(silent.Port()) + "/";
    struct Case {
        const char* name;
        std::function<std::string(const std::string&)> url;
    } cases[] = {
        {"accepts and never speaks",
         [&](const std::string& type) { return type == "getseedkey" ? collector.Url(type) : silentUrl + type; }},
        {"completes TLS and never answers",
         [&](const std::string& type) {
             return type == "getseedkey" ? collector.Url(type) : collector.Url(type, "stall");
         }},
    };
    auto seedsFor = [](const Case& c) {
        std::map<std::string, std::string> seeds;
        for (const char* type : {"getseedkey", "poststart", "postseed", "postend"}) seeds[type] = c.url(type);
        return seeds;
    };
    // Polls until the process ends; answers when it ended.
    auto endTime = [&]() {
        for (int i = 0; i < 1500 && app->Running(); ++i) std::this_thread::sleep_for(10ms);
        return Clock::now();
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::system(("rm -rf " + Quote(Folder()) + " " + Quote(WorkFolder())).c_str());
        seedUrls = seedsFor(c);
        WriteConfig(Options{kSlowRate, {}, {}, {}});
        Start();
        ClickAt(kActionX, kActionY);
        WaitForBytes(30000);

        ClickAt(kActionX, kActionY);  // pause
        // Parked once the bytes on disk stay put for 1.2 s; a window held by
        // the hanging collector would act only after its 5-second limit.
        const Clock::time_point clicked = Clock::now();
        bool parked = false;
        while (!parked && Clock::now() - clicked < 4s) {
            const long long before = BytesOnDisk();
            std::this_thread::sleep_for(1200ms);
            parked = BytesOnDisk() == before;
        }
        EXPECT_TRUE(parked) << "still downloading 4 seconds after the pause click";

        ClickAt(kActionX, kActionY);  // resume
        // The installer is the last action; the end follows within the limit.
        const std::string marker = Folder() + "/install-marker.txt";
        for (int i = 0; i < 3000 && !Exists(marker) && app->Running(); ++i) std::this_thread::sleep_for(10ms);
        const Clock::time_point installed = Clock::now();
        ASSERT_TRUE(Exists(marker)) << "the run did not complete";
        const Clock::time_point ended = endTime();
        EXPECT_EQ(WaitExit(1000), 0);
        // The 3-second finish limit ended the wait, not a hanging report's
        // own 5-second limit.
        EXPECT_LT(ended - installed, 4900ms);
        ExpectInstalled();
        EXPECT_NE(Log().find("[E] Seed reports left unsent : "), std::string::npos) << Log();
    }

    // A stop that keeps the download: the process ends within the limit of
    // the last answer.
    std::system(("rm -rf " + Quote(Folder()) + " " + Quote(WorkFolder())).c_str());
    seedUrls = seedsFor(cases[0]);
    WriteConfig(Options{kSlowRate, {}, {}, {}});
    Start();
    ClickAt(kActionX, kActionY);
    WaitForBytes(30000);
    ClickAt(kCloseX, kCloseY);
    Answer("Stop", "alt+k");  // Keep files
    Answer("Shortcut Created", "Return");
    const Clock::time_point answered = Clock::now();
    const Clock::time_point ended = endTime();
    EXPECT_EQ(WaitExit(1000), 0);
    EXPECT_LT(ended - answered, 4900ms);
    EXPECT_TRUE(Exists(ResumeRecord()));
    EXPECT_NE(Log().find("[E] Seed reports left unsent : "), std::string::npos) << Log();
}

// A stop while the bytes of a large checked file are hashed again (16 GiB of
// a 20 GiB file already on disk, sparse): the window answers its pings all
// through, the stop does not wait for the hash, nothing is fetched, and the
// record keeps the bytes on disk.
TEST_F(DownloadWindowE2e, AStopWhileALargeFileIsHashedAgainEndsAtOnce) {
    using Clock = std::chrono::steady_clock;
    constexpr long long kSize = 20LL << 30;
    constexpr long long kOnDisk = 16LL << 30;
    const char kZerosDigest[] = "6cb118a8f8b3c19385874297e291dcbcdf3a9837ba1ca7b00ace2491adbff551";
    ASSERT_EQ(::truncate(www.Write("big.bin", "").c_str(), kSize), 0);
    WriteConfig(Options());
    std::string doc = ReadText(www.File("config/tolvo_ex_ket.xml"));
    const size_t files = doc.find("<files>\n") + 8;
    doc.replace(files, doc.find("</files>") - files,
                "<file group=\"game\" url=\"" + ServerUrl() + "/big.bin\" hash=\"" + std::to_string(kSize) +
                    "\" id=\"1\" sha256=\"" + kZerosDigest + "\"/>\n");
    const size_t actions = doc.find("<actions>\n") + 10;
    doc.replace(actions, doc.find("</actions>") - actions, "");
    www.Write("config/tolvo_ex_ket.xml", doc);
    ASSERT_EQ(::mkdir(Folder().c_str(), 0755), 0);
    { std::ofstream create(Folder() + "/big.bin"); }
    ASSERT_EQ(::truncate((Folder() + "/big.bin").c_str(), kOnDisk), 0);

    Start();
    // The event loop is timed from outside until the window goes.
    const char* build = getenv("BRAMBLETON_BUILD_DIR");
    ASSERT_NE(build, nullptr);
    const std::string pings = tools.File("pings.txt");
    std::system(("timeout 120 " + Quote(std::string(build) + "/brambleton-wm-ping") + " " + frame + " 20 > " +
                 Quote(pings) + " 2>&1 &")
                    .c_str());
    ClickAt(kActionX, kActionY);
    Answer("Resume", "alt+y");  // keep the bytes already there: they are checked again
    std::this_thread::sleep_for(500ms);
    Xdo::Run("timeout 10 xdotool windowactivate --sync " + frame +
             " >/dev/null 2>&1; timeout 10 xdotool key alt+F4 >/dev/null 2>&1");
    Answer("Stop", "alt+k");  // Keep files
    const Clock::time_point answered = Clock::now();
    ASSERT_FALSE(Xdo::WaitFor("^Shortcut Created$", 30000, app->Pid()).empty()) << Log();
    const Clock::duration stopping = Clock::now() - answered;
    Answer("Shortcut Created", "Return");
    EXPECT_EQ(WaitExit(), 0);
    // The rest of the hash alone takes several seconds at any speed of today.
    EXPECT_LT(stopping, 2s) << "the stop waited for the hash";

    std::string timing;
    for (int i = 0; i < 100 && (timing = ReadText(pings)).find("worst_ms=") == std::string::npos; ++i)
        std::this_thread::sleep_for(100ms);
    std::smatch worst;
    ASSERT_TRUE(std::regex_search(timing, worst, std::regex("pings=(\\d+) worst_ms=([0-9.]+)"))) << timing;
    EXPECT_GT(std::stoi(worst[1]), 10) << timing;
    // A watchdog: the stop bound above catches a stop that waits for the
    // hash; a loop held by the hash would miss pings for seconds.
    EXPECT_LT(std::stod(worst[2]), 2000.0) << timing;
    std::printf("[ latency ] stop during the hash: %s", timing.c_str());

    // The size was asked (HEAD); no byte was fetched before the check ended.
    const std::string stats = Xdo::Run("curl -s -m 10 " + ServerUrl() + "/_stats");
    const size_t entry = stats.find("\"/big.bin\": {");
    ASSERT_NE(entry, std::string::npos) << stats;
    const std::string counts = stats.substr(entry, stats.find('}', entry) - entry);
    EXPECT_NE(counts.find("\"get\": 0"), std::string::npos) << counts;
    EXPECT_EQ(FileSize(Folder() + "/big.bin"), kOnDisk);
    EXPECT_NE(ReadText(ResumeRecord()).find("downloaded_size=\"" + std::to_string(kOnDisk) + "\""),
              std::string::npos)
        << ReadText(ResumeRecord());
}

// Killed at random moments (SIGKILL: no handler runs), the next start finds
// the record the download kept and continues without asking about the files
// in the folder; at most one record step is fetched again, and the file
// ends byte for byte right.
// Killed (SIGKILL) while four connections fetch the file, three times: each
// start takes up the record and the ranges beside the file without asking,
// and what is fetched again stays within a record step per connection.
TEST_F(DownloadWindowE2e, AKilledDownloadContinuesFromItsRecordWithoutAsking) {
    constexpr long long kSize = 48LL << 20;
    constexpr int kConnections = 4;
    tools.Write("make.py", "import random, sys\nopen(sys.argv[1], 'wb').write(random.Random(7).randbytes(" +
                               std::to_string(kSize) + "))\n");
    ASSERT_EQ(std::system(("python3 " + Quote(tools.File("make.py")) + " " + Quote(www.File("big.bin"))).c_str()), 0);
    WriteOneFileConfig(ServerUrl() + "/_f/rate=2000000/big.bin", kSize);
    const auto served = [&] { return ServedBytes("/big.bin"); };
    const std::vector<std::string> args = {"--connections", std::to_string(kConnections)};

    std::mt19937 random(std::random_device{}());
    const std::string path = Folder() + "/big.bin";
    for (int round = 0; round < 3; ++round) {
        SCOPED_TRACE("round " + std::to_string(round));
        Start(args);
        if (round > 0) {
            // A record is there: the resume button, and no question about
            // the files already in the folder.
            ClickAt(kActionX, kActionY);
            std::this_thread::sleep_for(500ms);
            const std::string log = Log();
            size_t resumes = 0;
            for (size_t at = log.find("Resume record taken up"); at != std::string::npos;
                 at = log.find("Resume record taken up", at + 1))
                ++resumes;
            EXPECT_EQ(resumes, static_cast<size_t>(round)) << log;
        } else {
            ClickAt(kActionX, kActionY);
        }
        const long long before = served();
        for (int i = 0; i < 400 && served() < before + (2LL << 20); ++i) std::this_thread::sleep_for(25ms);
        std::this_thread::sleep_for(std::chrono::milliseconds(std::uniform_int_distribution<int>(0, 1500)(random)));
        app->Kill(SIGKILL);
        app->Wait(10000);
        ASSERT_GT(served(), before) << "nothing was downloaded in this round";
        const std::string record = ReadText(ResumeRecord());
        std::smatch counted;
        ASSERT_TRUE(std::regex_search(record, counted, std::regex("downloaded_size=\"(\\d+)\""))) << record;
        ASSERT_LT(std::stoll(counted[1]), kSize) << "the file was complete before the kill";
        EXPECT_LE(std::stoll(counted[1]), FileSize(path));
    }

    Start(args);
    ClickAt(kActionX, kActionY);
    EXPECT_EQ(WaitExit(60000), 0);
    EXPECT_TRUE(SameFile(ReadText(path), ReadText(www.File("big.bin"))));
    EXPECT_FALSE(Exists(ResumeRecord()));
    EXPECT_FALSE(Exists(path + ".ranges"));
    // Per kill: a record step per connection, and what was in flight.
    EXPECT_LE(served(), kSize + 3LL * kConnections * ((4LL << 20) + (1LL << 20)));
}


// Keyboard use, with the window manager's focus: keys go to the focused
// window as a person types them (GTK ignores keys sent to a window).
class KeyboardE2e : public DownloadWindowE2e {
protected:
    void Keys(const std::string& keys) {
        Xdo::Run("timeout 10 xdotool windowactivate --sync " + frame + " >/dev/null 2>&1");
        std::this_thread::sleep_for(150ms);
        Type(keys);
    }
    // To whatever has the keyboard now (an open menu, say).
    void Type(const std::string& keys) {
        Xdo::Run("timeout 10 xdotool key --delay 120 " + keys + " >/dev/null 2>&1");
        std::this_thread::sleep_for(300ms);
    }
    // The focus mark of the action button: a white frame 2 pixels inside
    // its picture (a red picture for download and resume, a blue one for pause).
    bool ActionMarked(const std::string& shot) { return Near(Pixel(Screenshot(shot), 469, 395), 255, 255, 255); }
};

TEST_F(KeyboardE2e, EnterStartsTabReachesPauseSpacePausesEscapeAsksAndKeepsTheFiles) {
    // Slower than the other runs: the keys and screenshots take their time
    // (and the files come several at once).
    WriteConfig(Options{kSlowRate / 9, {}, {}, {}});
    Start();
    EXPECT_TRUE(ActionMarked("keys-idle")) << "the download button has no focus mark at the start";

    Keys("Return");
    WaitForBytes();
    EXPECT_TRUE(ActionMarked("keys-running")) << "the focus did not move to the pause button that replaced download";

    // Minimise, close, pause, the two links (the folder choice is locked):
    // one Tab leaves pause, four more come back to it.
    Keys("Tab");
    EXPECT_FALSE(ActionMarked("keys-left-pause")) << "Tab did not move the focus";
    Keys("Tab Tab Tab Tab");
    ASSERT_TRUE(ActionMarked("keys-back-on-pause")) << "four more Tabs did not come back to pause";
    Keys("shift+Tab");
    EXPECT_FALSE(ActionMarked("keys-shift-tab")) << "Shift+Tab did not move the focus";
    Keys("Tab");
    ASSERT_TRUE(ActionMarked("keys-pause-again"));

    Keys("space");
    EXPECT_TRUE(Stalled()) << "still downloading after Space on pause";
    const std::string paused = Screenshot("keys-paused");
    EXPECT_TRUE(IsRed(Pixel(paused, 480, 380))) << "the red resume button";
    EXPECT_TRUE(Near(Pixel(paused, 469, 395), 255, 255, 255)) << "the focus stays on the action place";
    EXPECT_TRUE(ReadText(tools.File("opened")).empty()) << "a link was activated instead";

    // Escape is the close button: the stop question.
    Keys("Escape");
    Answer("Stop", "alt+k");  // Keep files
    Answer("Shortcut Created", "Return");
    EXPECT_EQ(WaitExit(), 0);
    ASSERT_TRUE(Exists(ResumeRecord()));
    EXPECT_NE(ReadText(ResumeRecord()).find("downloaded_size"), std::string::npos);
    EXPECT_GT(BytesOnDisk(), 0);
}

// Enter on a link opens its address with the desktop's opener; Shift+F10
// and the menu key open the speed menu; Escape in an idle window ends it as
// the close button does.
TEST_F(KeyboardE2e, EnterOpensTheFocusedLinkMenuKeysOpenTheSpeedMenuEscapeCloses) {
    Start();
    // Menu entries: Unlimited, 10, 5, 2, 1 MB/s, 500 KB/s.
    Keys("shift+F10");
    std::this_thread::sleep_for(500ms);
    Type("Down Down Return");
    for (int i = 0; i < 50 && Log().find("Download speed limit : 10 MB/s") == std::string::npos; ++i)
        std::this_thread::sleep_for(100ms);
    EXPECT_NE(Log().find("Download speed limit : 10 MB/s"), std::string::npos) << "Shift+F10 opened no menu";
    Keys("Menu");
    std::this_thread::sleep_for(500ms);
    Type("Down Down Down Return");
    for (int i = 0; i < 50 && Log().find("Download speed limit : 5 MB/s") == std::string::npos; ++i)
        std::this_thread::sleep_for(100ms);
    EXPECT_NE(Log().find("Download speed limit : 5 MB/s"), std::string::npos) << "the menu key opened no menu";

    // Download, then the folder choice, then the forum link; the keypad's Enter.
    Keys("Tab Tab KP_Enter");
    for (int i = 0; i < 50 && ReadText(tools.File("opened")).empty(); ++i) std::this_thread::sleep_for(100ms);
    EXPECT_EQ(ReadText(tools.File("opened")), ServerUrl() + "/f\n");
    EXPECT_EQ(BytesOnDisk(), 0) << "the download started";
    Keys("Escape");
    EXPECT_EQ(WaitExit(), 0);
    EXPECT_EQ(BytesOnDisk(), 0);
}

// What a screen reader finds: the window read through the accessibility bus.
class AccessibilityE2e : public DownloadWindowE2e {
protected:
    void SetUp() override {
        DownloadWindowE2e::SetUp();
        // The bridge to the accessibility bus (the suite turns it off).
        extraEnv = {{"NO_AT_BRIDGE", ""}, {"GTK_A11Y", ""}};
    }
    std::string Script() const { return TestServer::SourceDir() + "/tests/support/atspi_dump.py"; }

    struct Node {
        int depth = 0;
        std::string role, name, value, actions, states;
    };
    std::vector<Node> Tree() {
        const std::string text =
            Xdo::Run("timeout 60 /usr/bin/python3 " + Quote(Script()) + " tree " + std::to_string(app->Pid()) + " 20");
        std::vector<Node> nodes;
        std::istringstream lines(text);
        std::string line;
        while (std::getline(lines, line)) {
            std::vector<std::string> fields;
            std::stringstream in(line);
            std::string field;
            while (std::getline(in, field, '\t')) fields.push_back(field);
            if (fields.size() != 6) continue;
            nodes.push_back({std::atoi(fields[0].c_str()), fields[1], fields[2], fields[3], fields[4], fields[5]});
        }
        return nodes;
    }
    static std::string Dump(const std::vector<Node>& nodes) {
        std::string text;
        for (const Node& n : nodes)
            text += std::string(static_cast<size_t>(n.depth) * 2, ' ') + n.role + " | " + n.name + " | " + n.value +
                    " | " + n.actions + " | " + n.states + "\n";
        return text;
    }
    static bool Has(const std::string& list, const std::string& item) {
        std::stringstream in(list);
        std::string part;
        while (std::getline(in, part, ',')) {
            if (part == item) return true;
        }
        return false;
    }
};

TEST_F(AccessibilityE2e, EveryControlHasItsRoleNameAndTheGaugeItsValue) {
    Start();
    const std::vector<Node> nodes = Tree();
    ASSERT_FALSE(nodes.empty()) << "the window is not on the accessibility bus";
    const std::string dump = Dump(nodes);

    long long total = 0;
    for (const char* name : kFiles) total += FileSize(www.File(name));
    const std::string gaugeText =
        ProgressFormat::FormatProgress("#{downloaded} / #{total}", static_cast<uint64_t>(total), 0, true)
            .ToStdString();

    struct Expected {
        std::string role, name, value, action;
        bool focused;
    };
    // Everything a person can use or read, as shown at the start.
    const std::vector<Expected> table = {
        {"push button", "Minimize", "-", "click", false},
        {"push button", "Close", "-", "click", false},
        {"push button", "Download", "-", "click", true},
        {"push button", "Change folder", "-", "click", false},
        {"link", "Forum", "-", "click", false},
        {"link", "Register", "-", "click", false},
        {"progress bar", gaugeText, "0", "-", false},
        {"label", "0 KB/s", "-", "-", false},
        {"label", "00:00:00", "-", "-", false},
        {"label", "Brambleton Game Downloader", "-", "-", false},
        // The toolkit's own read-only text box, named.
        {"text", "Download folder", "-", "activate", false},
    };
    for (const Expected& want : table) {
        const Node* found = nullptr;
        for (const Node& n : nodes) {
            if (n.role == want.role && n.name == want.name && Has(n.states, "showing")) found = &n;
        }
        ASSERT_NE(found, nullptr) << want.role << " \"" << want.name << "\" missing in\n" << dump;
        EXPECT_EQ(found->value, want.value) << want.name;
        EXPECT_EQ(found->actions, want.action) << want.name;
        EXPECT_EQ(Has(found->states, "focused"), want.focused) << want.name << ": " << found->states;
        const bool actionable = want.action != "-";
        EXPECT_EQ(Has(found->states, "focusable"), actionable) << want.name << ": " << found->states;
    }
    // Hidden ones too: every button, link and gauge has a name.
    for (const Node& n : nodes) {
        if (n.role == "push button" || n.role == "link" || n.role == "progress bar") {
            EXPECT_FALSE(n.name.empty()) << n.role << " without a name in\n" << dump;
        }
    }
}

// A screen reader's click starts the download; the gauge's value and the
// status line follow it, and the status line's changes are sent to the
// listening screen reader as they happen.
TEST_F(AccessibilityE2e, TheScreenReaderClicksAndHearsTheStatusAndTheGaugeValue) {
    WriteConfig(Options{kSlowRate, {}, {}, {}});
    Start();
    ASSERT_FALSE(Tree().empty());
    const std::string events = tools.File("names.txt");
    AppProcess listener("/bin/sh",
                        {"-c", "exec /usr/bin/python3 " + Quote(Script()) + " names " + std::to_string(app->Pid()) + " 40 > " +
                                   Quote(events)},
                        {});
    for (int i = 0; i < 100 && ReadText(events).find("listening") == std::string::npos; ++i)
        std::this_thread::sleep_for(100ms);
    ASSERT_NE(ReadText(events).find("listening"), std::string::npos);

    // The screen reader's click on the download button starts the download.
    ASSERT_EQ(std::system(("/usr/bin/python3 " + Quote(Script()) + " click " + std::to_string(app->Pid()) +
                           " 'push button' Download")
                              .c_str()),
              0);
    WaitForBytes(60000);
    ClickAt(kActionX, kActionY);  // pause
    for (int i = 0; i < 100 && ReadText(events).find("notification\tPaused\n") == std::string::npos; ++i)
        std::this_thread::sleep_for(100ms);
    EXPECT_NE(ReadText(events).find("notification\tPaused\n"), std::string::npos) << ReadText(events);

    const std::vector<Node> nodes = Tree();
    bool gauge = false;
    for (const Node& n : nodes) {
        if (n.role != "progress bar") continue;
        gauge = true;
        EXPECT_GT(std::atof(n.value.c_str()), 0.0) << Dump(nodes);
        EXPECT_LE(std::atof(n.value.c_str()), 100.0);
    }
    EXPECT_TRUE(gauge) << Dump(nodes);
    bool resume = false;
    for (const Node& n : nodes) resume = resume || (n.role == "push button" && n.name == "Resume" && Has(n.states, "showing"));
    EXPECT_TRUE(resume) << Dump(nodes);
}

// The server gone for twenty seconds in the middle of the file: the status
// line counts the seconds down to the next try, as a screen reader hears it,
// and once the server is back on its port the download goes on by itself,
// fetches only what was missing and ends with the served bytes.
TEST_F(AccessibilityE2e, AServerGoneForTwentySecondsIsWaitedForAndTheFileEndsIdentical) {
    constexpr long long kSize = 4LL << 20;
    www.Write("big.bin", RandomBytes(kSize, 20261216));
    WriteOneFileConfig(ServerUrl() + "/_f/rate=500000/big.bin", kSize);
    Start();
    ASSERT_FALSE(Tree().empty());
    const std::string events = tools.File("names.txt");
    AppProcess listener("/bin/sh",
                        {"-c", "exec /usr/bin/python3 " + Quote(Script()) + " names " + std::to_string(app->Pid()) +
                                   " 300 > " + Quote(events)},
                        {});
    for (int i = 0; i < 100 && ReadText(events).find("listening") == std::string::npos; ++i)
        std::this_thread::sleep_for(100ms);
    ASSERT_NE(ReadText(events).find("listening"), std::string::npos);
    // The numbers the status line has counted, in the order announced.
    const auto countDown = [&] {
        std::vector<int> numbers;
        const std::string text = ReadText(events);
        const std::regex line("\nnotification\tReconnecting in (\\d+) s(?=\n)");
        for (auto it = std::sregex_iterator(text.begin(), text.end(), line); it != std::sregex_iterator(); ++it)
            numbers.push_back(std::stoi((*it)[1]));
        return numbers;
    };

    ClickAt(kActionX, kActionY);
    long long before = 0;
    for (int i = 0; i < 600 && (before = ServedBytes("/big.bin")) < (256 << 10); ++i) std::this_thread::sleep_for(50ms);
    ASSERT_GE(before, 256 << 10) << "the download did not start";
    ASSERT_LT(before, kSize);
    ASSERT_TRUE(countDown().empty()) << "a count-down while the server was there\n" << ReadText(events);
    // Gone at once: the open transfers break and new connections are refused.
    ASSERT_EQ(::kill(server->Pid(), SIGKILL), 0);
    server.reset();
    const auto gone = std::chrono::steady_clock::now();

    // While it is gone, the count-down moves: some number, then the one below it.
    bool ticked = false;
    while (std::chrono::steady_clock::now() - gone < 20s) {
        const std::vector<int> numbers = countDown();
        for (size_t k = 1; k < numbers.size() && !ticked; ++k) ticked = numbers[k] == numbers[k - 1] - 1;
        std::this_thread::sleep_for(200ms);
    }
    ASSERT_TRUE(ticked) << "no count-down announced in\n" << ReadText(events);
    ASSERT_TRUE(app->Running()) << "the program gave up while the server was gone";

    // Back on the same port with the same files: the next try (up to 16 s
    // away by now) takes the download up again without a click.
    server = std::make_unique<TestServer>("file_server.py",
                                          std::vector<std::string>{"--root", www.Path(), "--port", Port()});
    EXPECT_EQ(WaitExit(180000), 0);
    EXPECT_TRUE(SameFile(ReadText(Folder() + "/big.bin"), ReadText(www.File("big.bin"))));
    EXPECT_FALSE(Exists(ResumeRecord()));
    const long long after = ServedBytes("/big.bin");
    EXPECT_GT(after, 0) << "nothing fetched from the server once it was back";
    EXPECT_LT(after, kSize) << "the file was fetched again from its start";
}

// What a blind player hears: the screen reader itself (on a display and
// buses of its own) reads the window, and its debug log tells what it said.
class ScreenReaderE2e : public AccessibilityE2e {
protected:
    void SetUp() override {
        reader = std::make_unique<ScreenReader>(readerFolder.Path());
        if (!reader->Started()) GTEST_SKIP() << "the screen reader cannot start here: " << reader->Why();
        AccessibilityE2e::SetUp();
    }
    void TearDown() override {
        if (HasFailure() && reader) std::printf("--- spoken ---\n%s\n", reader->Transcript().c_str());
        AccessibilityE2e::TearDown();
        reader.reset();
    }
    // Waits for a line that matches after the lines spoken so far (or after
    // from). Generous: a loaded machine puts the screen reader tens of
    // seconds behind the window.
    size_t Hear(const std::string& pattern, size_t from, int timeoutMillis = 90000) {
        const std::optional<size_t> at = reader->WaitForSpoken(std::regex(pattern), from, timeoutMillis);
        EXPECT_TRUE(at.has_value()) << "never spoken: " << pattern << "\n" << reader->Transcript();
        return at ? *at + 1 : from;
    }
    size_t Now() const { return reader->Spoken().size(); }
    // The screen reader's click (the window stays where it is, behind or not).
    void ClickByName(const std::string& name) {
        ASSERT_EQ(std::system(("/usr/bin/python3 " + Quote(Script()) + " click " + std::to_string(app->Pid()) +
                               " 'push button' " + Quote(name))
                                  .c_str()),
                  0)
            << name;
    }

    TempDir readerFolder;
    std::unique_ptr<ScreenReader> reader;
};

// In front: the start (the file being fetched), the pause, and after the
// resume the end, each spoken as it shows.
TEST_F(ScreenReaderE2e, InFrontTheStartThePauseAndTheEndAreSpoken) {
    WriteConfig(Options{kSlowRate, {}, {}, {}});
    Start();
    size_t at = Now();
    ClickAt(kActionX, kActionY);
    at = Hear("^notification game\\.zip\\.001\\.?$", at);
    WaitForBytes();
    ClickAt(kActionX, kActionY);  // pause
    at = Hear("^notification Paused\\.?$", at);
    ClickAt(kActionX, kActionY);  // resume
    // The test's archives extract in a blink: the extraction's line is
    // replaced before it could be read; the end is not.
    Hear("^notification Download complete\\. Starting the installer", at, 120000);
    EXPECT_EQ(WaitExit(60000), 0);
    for (const std::string& line : reader->Spoken()) EXPECT_NE(line, "notification.") << "an empty status line read out";
}

// Behind another program's window: the pause, the server's absence counted
// down second by second, and the end once it is back.
TEST_F(ScreenReaderE2e, BehindAnotherWindowThePauseTheCountDownAndTheEndAreSpoken) {
    // Slow enough on every connection the download may open that it is
    // still under way when the server goes.
    constexpr long long kSize = 8LL << 20;
    www.Write("big.bin", RandomBytes(kSize, 20261231));
    WriteOneFileConfig(ServerUrl() + "/_f/rate=100000/big.bin", kSize);
    Start();
    ASSERT_FALSE(Tree().empty());
    PutAnotherWindowInFront();
    size_t at = Now();
    ClickByName("Download");
    at = Hear("^notification big\\.bin\\.?$", at);
    ClickByName("Pause");
    at = Hear("^notification Paused\\.?$", at);
    ClickByName("Resume");
    long long before = 0;
    for (int i = 0; i < 600 && (before = ServedBytes("/big.bin")) < (256 << 10); ++i) std::this_thread::sleep_for(50ms);
    ASSERT_GE(before, 256 << 10) << "the download did not go on";
    ASSERT_EQ(::kill(server->Pid(), SIGKILL), 0);
    server.reset();
    // Some number of seconds (above one), then the one below it.
    const size_t first = Hear("^notification Reconnecting in ([2-9]|\\d\\d+) s\\.?$", at, 90000);
    ASSERT_GT(first, at);
    const int seconds = std::atoi(reader->Spoken()[first - 1].c_str() + std::string("notification Reconnecting in ").size());
    Hear("^notification Reconnecting in " + std::to_string(seconds - 1) + " s\\.?$", first, 90000);
    server = std::make_unique<TestServer>("file_server.py",
                                          std::vector<std::string>{"--root", www.Path(), "--port", Port()});
    Hear("^notification Download complete", first, 180000);
    EXPECT_EQ(WaitExit(60000), 0);
}

// A file the server does not have: the status line's failure and the box,
// announced as an error with its text, in front and behind.
TEST_F(ScreenReaderE2e, AFailureIsSpokenAsAnErrorInFrontAndBehind) {
    for (const bool behind : {false, true}) {
        SCOPED_TRACE(behind ? "behind" : "in front");
        const std::string missing = www.File("game.zip.002");
        if (FileSize(missing) >= 0) {
            Options options;
            options.listed["game.zip.002"] = std::to_string(FileSize(missing));
            ASSERT_EQ(std::rename(missing.c_str(), (missing + ".away").c_str()), 0);
            WriteConfig(options);
        }
        // A fresh start each time: no record and no files to resume.
        std::system(("rm -rf " + Quote(Folder()) + " " + Quote(WorkFolder())).c_str());
        Start();
        ASSERT_FALSE(Tree().empty());
        if (behind) PutAnotherWindowInFront();
        const size_t at = Now();
        ClickByName("Download");
        // The status line tells what happened; the box is an error's.
        Hear("^notification .*404", at, 90000);
        Hear("^alert Error\\.?$", at, 90000);
        Answer("Error", "Return");
        const std::vector<std::string> spoken = reader->Spoken();
        for (size_t i = at; i < spoken.size(); ++i)
            EXPECT_EQ(spoken[i].find("Information"), std::string::npos) << spoken[i];
        // The window stays to try again; the close button ends it.
        ASSERT_TRUE(WaitForRetryOffer());
        ClickByName("Close");
        EXPECT_EQ(WaitExit(), 0);
        other.reset();
    }
}

// The end of a run the player cannot see, with a notification service of
// the test's own on a session bus of the program's own that records every
// notification: the window is out of sight from before the end can come
// (the server is gone while the download waits to reconnect) until the run
// has ended.
class DesktopNoticeE2e : public DownloadWindowE2e {
protected:
    void SetUp() override {
        DownloadWindowE2e::SetUp();
        ASSERT_FALSE(bus.Address().empty()) << "dbus-daemon did not start";
        services = std::make_unique<DesktopServices>(bus.Address(), std::vector<std::string>{"notifications"});
        extraEnv["DBUS_SESSION_BUS_ADDRESS"] = bus.Address();
        WriteConfig(Options{kSlowRate, {}, {}, {}});
    }

    using Click = std::function<void(int x, int y)>;
    // Writes a picture of the window to a path.
    using Shoot = std::function<void(const std::string& path)>;

    // Starts the download, pauses it, takes the server away and resumes:
    // the run waits to reconnect and cannot end before the server is back.
    // With BRAMBLETON_SHOT_DIR set, pictures of the window in each of these
    // states are kept there as <desktop>-<state>.png, to look at side by
    // side.
    void HoldTheRun(const Click& click, const std::string& desktop, const Shoot& shoot) {
        Keep(desktop + "-idle", shoot);
        click(kActionX, kActionY);
        WaitForBytes();
        click(kActionX, kActionY);  // pause
        ASSERT_TRUE(WaitForLog("PausePressed in Downloading")) << "the run ended before the pause";
        Keep(desktop + "-paused", shoot);
        ASSERT_EQ(::kill(server->Pid(), SIGKILL), 0);
        server.reset();
        click(kActionX, kActionY);  // resume
        ASSERT_TRUE(WaitForLog("Reconnecting in ")) << "the download did not wait for the server";
        Keep(desktop + "-reconnecting", shoot);
    }

    static void Keep(const std::string& name, const Shoot& shoot) {
        const char* folder = std::getenv("BRAMBLETON_SHOT_DIR");
        if (!folder || !*folder || !shoot) return;
        std::this_thread::sleep_for(500ms);  // the window drawn anew
        const std::string path = std::string(folder) + "/" + name + ".png";
        shoot(path);
        EXPECT_GT(FileSize(path), 0) << "no picture of the window in " << path;
    }

    // The server back: the run finishes, installs and ends the program.
    void FinishTheRun() {
        server = std::make_unique<TestServer>("file_server.py",
                                              std::vector<std::string>{"--root", www.Path(), "--port", Port()});
        EXPECT_EQ(WaitExit(120000), 0);
        ExpectInstalled();
    }

    // A fresh run: no record and no files of the last one.
    void Forget() { std::system(("rm -rf " + Quote(Folder()) + " " + Quote(WorkFolder())).c_str()); }

    // The notifications the service got after the first skip lines.
    std::vector<std::string> Notices(size_t skip) const {
        std::vector<std::string> notices;
        const std::vector<std::string> lines = services->Lines();
        for (size_t i = skip; i < lines.size(); ++i)
            if (lines[i].rfind("NOTIFY\t", 0) == 0) notices.push_back(lines[i]);
        return notices;
    }

    static void ExpectToldOfTheEnd(const std::vector<std::string>& notices) {
        ASSERT_EQ(notices.size(), 1u) << ::testing::PrintToString(notices);
        EXPECT_EQ(notices[0].rfind("NOTIFY\t", 0), 0u);
        EXPECT_NE(notices[0].find("\tBrambleton\tbrambleton\tDownload complete\t"), std::string::npos) << notices[0];
    }

    PrivateBus bus;
    std::unique_ptr<DesktopServices> services;
};

// Under X11 with a window manager: minimised (as the taskbar or a key does,
// through the window manager) or behind another program's window, the end
// is told once; in front, the window itself tells it and the desktop does
// not.
TEST_F(DesktopNoticeE2e, UnderX11AMinimisedOrCoveredWindowIsToldOfTheEndOnce) {
    enum class Sight { Minimised, Behind, InFront };
    struct Case {
        const char* name;
        Sight sight;
        size_t notices;
    };
    const Case cases[] = {{"minimised", Sight::Minimised, 1},
                          {"behind another window", Sight::Behind, 1},
                          {"in front", Sight::InFront, 0}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Forget();
        const size_t before = services->Lines().size();
        Start();
        const Shoot shoot = [&](const std::string& path) {
            std::ofstream(path, std::ios::binary) << ReadText(Screenshot("shot"));
        };
        // The states before the end look the same in every case.
        ASSERT_NO_FATAL_FAILURE(HoldTheRun([&](int x, int y) { ClickAt(x, y); }, "x11", &c == cases ? shoot : nullptr));
        std::string active = Xdo::Run("timeout 5 xdotool getactivewindow 2>/dev/null");
        if (c.sight == Sight::Behind) {
            ASSERT_NO_FATAL_FAILURE(PutAnotherWindowInFront());
        } else if (c.sight == Sight::Minimised) {
            Xdo::Run("timeout 10 xdotool windowminimize --sync " + frame + " >/dev/null 2>&1");
            std::string state;
            for (int i = 0; i < 100; ++i) {
                state = Xdo::Run("timeout 5 xprop -id " + frame + " WM_STATE");
                active = Xdo::Run("timeout 5 xdotool getactivewindow 2>/dev/null");
                if (state.find("Iconic") != std::string::npos && active.rfind(frame, 0) != 0) break;
                std::this_thread::sleep_for(100ms);
            }
            ASSERT_NE(state.find("Iconic"), std::string::npos) << "not minimised: " << state;
            ASSERT_NE(active.rfind(frame, 0), 0u) << "the minimised window is still the active one";
        } else {
            ASSERT_EQ(active.rfind(frame, 0), 0u) << "the window is not in front";
        }
        FinishTheRun();
        other.reset();
        const std::vector<std::string> notices = Notices(before);
        if (c.notices == 1) {
            ExpectToldOfTheEnd(notices);
        } else {
            EXPECT_TRUE(notices.empty()) << ::testing::PrintToString(notices);
        }
    }
}

// Under a Wayland compositor (sway, headless), which has no minimising:
// the scratchpad hides the window as minimising does elsewhere, and the end
// is told once; in front, not at all. The clicks come from a virtual
// pointer at the place the compositor shows the window.
TEST_F(DesktopNoticeE2e, UnderWaylandAHiddenWindowIsToldOfTheEndOnce) {
    WaylandSession session;
    if (!session.Ok()) GTEST_SKIP() << "no Wayland compositor: " << session.Failure();
    extraEnv["WAYLAND_DISPLAY"] = session.Display();
    extraEnv["XDG_RUNTIME_DIR"] = session.RuntimeDir();
    extraEnv["GDK_BACKEND"] = "wayland";
    extraEnv["DISPLAY"] = "";
    struct Case {
        const char* name;
        bool hide;
        size_t notices;
    };
    const Case cases[] = {{"in the scratchpad", true, 1}, {"in front", false, 0}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Forget();
        const size_t before = services->Lines().size();
        Launch({});
        Json::Value view;
        for (int i = 0; i < 600; ++i) {
            view = session.View(app->Pid());
            if (!view.isNull() && view["rect"]["width"].asInt() == 620 && view["rect"]["height"].asInt() == 500) break;
            std::this_thread::sleep_for(50ms);
        }
        ASSERT_FALSE(view.isNull()) << "the compositor shows no window of the program";
        const int left = view["rect"]["x"].asInt();
        const int top = view["rect"]["y"].asInt();
        std::this_thread::sleep_for(300ms);
        const Click click = [&](int x, int y) {
            // From outside, so the button sees the pointer come in.
            session.PointerTo(1, 1);
            std::this_thread::sleep_for(100ms);
            session.PointerTo(left + x, top + y);
            std::this_thread::sleep_for(150ms);
            session.PointerButton(true);
            std::this_thread::sleep_for(50ms);
            session.PointerButton(false);
        };
        const Shoot shoot = [&](const std::string& path) {
            session.PointerTo(1, 1);  // off the window, as for the X11 pictures
            std::this_thread::sleep_for(200ms);
            session.Screenshot(path, left, top, 620, 500);
        };
        ASSERT_NO_FATAL_FAILURE(HoldTheRun(click, "wayland", &c == cases ? shoot : nullptr));
        const std::string criteria = "'[pid=" + std::to_string(app->Pid()) + "]' ";
        if (c.hide) {
            session.Ask(criteria + "move scratchpad");
            for (int i = 0; i < 100 && (view = session.View(app->Pid()))["visible"].asBool(); ++i)
                std::this_thread::sleep_for(100ms);
            ASSERT_FALSE(view["visible"].asBool()) << "still shown";
            ASSERT_FALSE(view["focused"].asBool()) << "the hidden window still has the focus";
        } else {
            ASSERT_TRUE(session.View(app->Pid())["focused"].asBool()) << "the window is not in front";
        }
        FinishTheRun();
        const std::vector<std::string> notices = Notices(before);
        if (c.notices == 1) {
            ExpectToldOfTheEnd(notices);
        } else {
            EXPECT_TRUE(notices.empty()) << ::testing::PrintToString(notices);
        }
    }
}

}  // namespace
