// The download window's workflow states, driven in-process through its real
// handlers and real workers against the loopback file server. Only what
// would block or end the test process is replaced: the message boxes
// answer from a script, the folder dialog answers a set path, and the end
// of the process is recorded instead of happening.

#include "config/game_config.h"
#include "config/multi_lang.h"
#include "config/resumer_info.h"
#include "core/app_services.h"
#include "core/base_info.h"
#include "download/run_events.h"
#include "log/logger.h"
#include "support/desktop_services.h"
#include "support/private_bus.h"
#include "support/private_home.h"
#include "support/same_file.h"
#include "support/scoped_env.h"
#include "seed/seed_json.h"
#include "support/seed_collector.h"
#include "support/small_disk.h"
#include "support/temp_dir.h"
#include "support/test_server.h"
#include "support/wx_environment.h"
#include "support/xdo.h"
#include "widgets/color_gage.h"
#include "widgets/image_button.h"
#include "widgets/image_label.h"
#include "widgets/regular_window.h"
#include "widgets/skin_accessible.h"
#include "window/download_window.h"
#include "window/failure_text.h"
#include "window/progress_format.h"
#include "window/folder_check.h"
#include "window/workflow.h"

#include <gtest/gtest.h>
#include <wx/app.h>
#include <wx/ffile.h>
#include <wx/filename.h>
#include <wx/msgdlg.h>
#include <wx/textctrl.h>
#include <wx/utils.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <deque>
#include <fstream>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <thread>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sstream>
#include <unistd.h>

namespace {

// GLib takes the desktop folder from HOME once per process: a home of our
// own, set before the toolkit starts.
const auto* const kHome = ::testing::AddGlobalTestEnvironment(new PrivateHomeEnvironment);
const auto* const kEnv = ::testing::AddGlobalTestEnvironment(new WxGuiEnvironment);

struct Question {
    wxString caption;
    int style;
    wxString text;
    std::vector<wxString> labels;
};

class TestWindow : public DownloadWindow {
public:
    using DownloadWindow::DownloadWindow;

    std::vector<Question> asked;
    std::deque<int> answers;
    wxString chosenFolder;
    bool folderChosen = false;
    int ended = 0;
    std::chrono::steady_clock::time_point endedAt;
    // Runs while a message box would be open (its nested loop), before the
    // scripted answer is given.
    std::function<void(const Question&)> whileOpen;

    // The image buttons in creation order: minimize, close, download,
    // resume, pause, folder.
    ImageButton* Button(const std::string& name) {
        static const char* const kOrder[] = {"minimize", "close", "download", "resume", "pause", "folder"};
        std::vector<ImageButton*> buttons;
        for (wxWindow* child : GetFrame()->GetChildren())
            if (auto* button = dynamic_cast<ImageButton*>(child)) buttons.push_back(button);
        for (size_t i = 0; i < buttons.size() && i < 6; ++i)
            if (name == kOrder[i]) return buttons[i];
        return nullptr;
    }

protected:
    int ShowMessage(const wxString& text, const wxString& caption, int style,
                    const std::vector<wxString>& labels) override {
        asked.push_back({caption, style, text, labels});
        if (whileOpen) whileOpen(asked.back());
        if (answers.empty()) return wxOK;
        const int answer = answers.front();
        answers.pop_front();
        return answer;
    }
    bool ChooseFolder(wxString& chosen) override {
        chosen = chosenFolder;
        return folderChosen;
    }
    void EndProcess() override {
        ++ended;
        endedAt = std::chrono::steady_clock::now();
    }
};

bool PumpUntil(const std::function<bool()>& done, int timeoutMs = 20000) {
    for (int waited = 0; waited < timeoutMs; waited += 10) {
        wxTheApp->Yield(true);
        if (done()) return true;
        wxMilliSleep(10);
    }
    return done();
}

bool Exists(const std::string& path) { return ::access(path.c_str(), F_OK) == 0; }

long long FileSize(const std::string& path) {
    struct stat info {};
    return ::stat(path.c_str(), &info) == 0 ? static_cast<long long>(info.st_size) : -1;
}

std::string ReadFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

// How long an event waits before the GUI thread handles it: a helper thread
// queues a CallAfter every 20 ms and times each until it runs. A call still
// waiting counts with its wait so far.
class GuiLatencyProbe {
public:
    using Clock = std::chrono::steady_clock;

    GuiLatencyProbe() : state(std::make_shared<State>()) {
        worker = std::thread([s = state] {
            while (!s->stopped) {
                const Clock::time_point sent = Clock::now();
                {
                    std::lock_guard<std::mutex> lock(s->mutex);
                    s->pendingSince = sent;
                    s->pending = true;
                }
                wxTheApp->CallAfter([s, sent] {
                    std::lock_guard<std::mutex> lock(s->mutex);
                    if (s->stopped) return;
                    s->worst = std::max(s->worst, Clock::now() - sent);
                    ++s->samples;
                    s->pending = false;
                    s->answered.notify_all();
                });
                std::unique_lock<std::mutex> lock(s->mutex);
                s->answered.wait(lock, [&] { return !s->pending || s->stopped; });
                lock.unlock();
                std::this_thread::sleep_for(std::chrono::milliseconds(20));
            }
        });
    }
    ~GuiLatencyProbe() {
        Stop();
        worker.join();
    }
    // Ends the measurement; later calls are not counted.
    void Stop() {
        std::lock_guard<std::mutex> lock(state->mutex);
        if (state->stopped) return;
        if (state->pending) state->worst = std::max(state->worst, Clock::now() - state->pendingSince);
        state->stopped = true;
        state->answered.notify_all();
    }
    Clock::duration Worst() const {
        std::lock_guard<std::mutex> lock(state->mutex);
        Clock::duration worst = state->worst;
        if (state->pending && !state->stopped) worst = std::max(worst, Clock::now() - state->pendingSince);
        return worst;
    }
    int Samples() const {
        std::lock_guard<std::mutex> lock(state->mutex);
        return state->samples;
    }

private:
    struct State {
        std::mutex mutex;
        std::condition_variable answered;
        Clock::duration worst{};
        Clock::time_point pendingSince;
        bool pending = false;
        bool stopped = false;
        int samples = 0;
    };
    std::shared_ptr<State> state;
    std::thread worker;
};

double Millis(std::chrono::steady_clock::duration d) {
    return std::chrono::duration<double, std::milli>(d).count();
}

class DownloadWindowGui : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(logger.Open(wxString::FromUTF8(work.File("test.log"))));
        AppServices::SetLogger(&logger);
        PrivateHomeEnvironment::Remove("download");
        PrivateHomeEnvironment::Remove("Desktop");
        PrivateHomeEnvironment::Remove("games");
        www.Write("config.xml", "<game/>");
        www.Write("a.bin", std::string(40000, 'a'));
        www.Write("b.bin", std::string(30000, 'b'));
        server = std::make_unique<TestServer>("file_server.py", std::vector<std::string>{"--root", www.Path()});
        // The download thread's connectivity probe and the resume record.
        base.SetLocations(wxString::FromUTF8(server->Url("config.xml")), wxString::FromUTF8(work.Path() + "/"));
        for (const char* id : {"download_file", "download_rate", "remaining_time", "progress_text", "download",
                               "resume", "pause", "download_text", "download_select", "resumer_name"}) {
            ControlDescription control;
            control.id = id;
            control.text = id;
            config.WindowRef().controls.push_back(control);
        }
    }
    void TearDown() override {
        window.reset();
        AppServices::SetLogger(nullptr);
    }

    // Lists a served file (its path as the server takes it, fault modes
    // and all) in the configuration, and its entry in the record; answers
    // the entry, for what a test records of it.
    ResumeEntry& List(const std::string& path, long long size, int id = 1) {
        const FileInfo file{"game", wxString::FromUTF8(server->Url(path)), wxString::Format("%lld", size),
                            wxString::Format("%d", id)};
        config.FilesRef().push_back(file);
        ResumeEntry entry;
        entry.group = file.group;
        entry.id = file.id;
        entry.url = file.url;
        entry.hash = file.hash;
        record.GetEntries().push_back(entry);
        return record.GetEntries().back();
    }

    // The files, at rate bytes per second when rate is above 0.
    void AddFiles(int rate) {
        const std::string prefix = rate > 0 ? "_f/rate=" + std::to_string(rate) + "/" : "";
        List(prefix + "a.bin", 40000, 1);
        List(prefix + "b.bin", 30000, 2);
    }

    // Makes pack.zip with the python script (it gets the archive's path as
    // its argument); size is the archive's.
    void MakeArchive(const std::string& script, long long& size) {
        www.Write("make.py", script);
        ASSERT_EQ(std::system(("python3 " + www.File("make.py") + " " + www.File("pack.zip")).c_str()), 0);
        size = FileSize(www.File("pack.zip"));
    }
    // Serves pack.zip, made by the script, as the one file of the package.
    void ServeArchive(const std::string& script) {
        long long size = 0;
        ASSERT_NO_FATAL_FAILURE(MakeArchive(script, size));
        List("pack.zip", size);
    }
    // Serves pack.zip as the whole package, in one volume per entry: each
    // ends where the next entry's header starts. `entries` are the python
    // lines that write them into the ZipFile z (indented as its block);
    // the last volume's path goes behind lastPrefix (a server rule).
    void ServeVolumePerEntry(const std::string& entries, const std::string& lastPrefix = "") {
        long long size = 0;
        ASSERT_NO_FATAL_FAILURE(MakeArchive(
            "import os, sys, zipfile\n"
            "with zipfile.ZipFile(sys.argv[1], 'w') as z:\n" +
                entries +
                "with open(sys.argv[1] + '.offsets', 'w') as out:\n"
                "    out.write(' '.join(str(i.header_offset) for i in zipfile.ZipFile(sys.argv[1]).infolist()))\n",
            size));
        std::istringstream offsets(ReadFile(www.File("pack.zip.offsets")));
        std::vector<size_t> starts;
        for (size_t at = 0; offsets >> at;) starts.push_back(at);
        ASSERT_FALSE(starts.empty());
        const std::string bytes = ReadFile(www.File("pack.zip"));
        starts.push_back(bytes.size());
        config.FilesRef().clear();
        record.GetEntries().clear();
        config.ActionsRef().clear();
        for (size_t v = 0; v + 1 < starts.size(); ++v) {
            const std::string name = wxString::Format("pack.zip.%03d", static_cast<int>(v + 1)).ToStdString();
            www.Write(name, bytes.substr(starts[v], starts[v + 1] - starts[v]));
            List((v + 2 == starts.size() ? lastPrefix : std::string()) + name,
                 static_cast<long long>(starts[v + 1] - starts[v]), static_cast<int>(v + 1));
        }
        config.ActionsRef().push_back({"uncompress", "pack.zip.001"});
    }

    void Open() {
        window.reset(new TestWindow(&config, &record, &texts, &base));
        window->Setup(0);
        window->Begin();
        ASSERT_TRUE(PumpUntil([&] { return window->GetFrame()->IsShown(); }));
    }
    void Press(void (DownloadWindow::*handler)(wxCommandEvent&)) {
        wxCommandEvent event(wxEVT_BUTTON);
        (window.get()->*handler)(event);
        wxTheApp->Yield(true);
    }
    // Opens the window, chooses `place` as the folder and presses download;
    // returns once the preparation is over.
    void DownloadInto(const std::string& place) {
        Open();
        window->chosenFolder = wxString::FromUTF8(place);
        window->folderChosen = true;
        Press(&DownloadWindow::OnFolderButton);
        Press(&DownloadWindow::OnDownloadButton);
        ASSERT_TRUE(PumpUntil([&] { return !window->IsPreparing(); }));
    }
    void StartDownload() {
        Press(&DownloadWindow::OnDownloadButton);
        ASSERT_TRUE(PumpUntil([&] { return !window->IsPreparing(); }));
        ASSERT_EQ(window->GetPhase(), Workflow::Phase::Downloading);
    }
    // A click as the button makes it: a queued wxEVT_BUTTON with its id.
    void Click(const char* label) {
        ImageButton* button = window->Button(label);
        ASSERT_NE(button, nullptr) << label;
        wxQueueEvent(window.get(), new wxCommandEvent(wxEVT_BUTTON, button->GetId()));
    }
    void PumpFor(int millis) {
        PumpUntil([] { return false; }, millis);
    }
    // Every report address at a collector; getseedkey may go elsewhere.
    void AddSeeds(const std::function<std::string(const std::string& type)>& url, int interval) {
        config.ThrowIntervalRef().interval = interval;
        for (const char* type : {"getseedkey", "poststart", "postseed", "postend"})
            config.SeedsRef().push_back({type, wxString::FromUTF8(url(type))});
    }
    std::string Log() const { return work.Read("test.log"); }
    bool Visible(const char* label) {
        ImageButton* button = window->Button(label);
        return button && button->IsShown();
    }
    std::string Folder() const { return home + "/download"; }
    // The texts of the window's image labels, in creation order: logo,
    // file, rate, remaining time.
    std::vector<wxString> Labels() const {
        std::vector<wxString> labels;
        for (wxWindow* child : window->GetFrame()->GetChildren())
            if (auto* label = dynamic_cast<ImageLabel*>(child)) labels.push_back(label->GetLabel());
        return labels;
    }
    wxString FileLabel() const { return Labels().at(1); }
    wxString RemainingLabel() const { return Labels().at(3); }
    // A failure as the download worker posts it.
    void PostFailure(const wxString& key, const wxString& detail, const std::string& url = std::string()) {
        DownloadFailed failure;
        failure.figures.fileUrl = wxString::FromUTF8(url);
        failure.key = key;
        failure.detail = detail;
        RunEvents::Post(window.get(), failure);
    }
    // After a failure box the window stays and offers to try again.
    bool OffersRetry() const {
        return window->GetPhase() == Workflow::Phase::Idle && window->IsWaiting() && !window->asked.empty();
    }
    // A fresh download folder and record, for one more run in a test.
    void Restart() {
        window.reset();
        std::system(("rm -rf '" + Folder() + "'").c_str());
        for (ResumeEntry& entry : record.GetEntries()) entry.downloadedSize = 0;
        std::remove(work.File("resumer.xml").c_str());
    }

    TempDir www, work;
    const std::string home = PrivateHomeEnvironment::Path();
    Logger logger;
    std::unique_ptr<TestServer> server;
    GameConfig config;
    ResumerInfo record;
    MultiLang texts;
    BaseInfo base;
    std::unique_ptr<TestWindow, std::function<void(TestWindow*)>> window{nullptr, [](TestWindow* w) {
                                                                              w->Destroy();
                                                                              wxTheApp->Yield(true);
                                                                          }};
};

TEST_F(DownloadWindowGui, IdleCloseEndsAtOnceWithoutAQuestion) {
    AddFiles(0);
    Open();
    EXPECT_EQ(window->GetFolder(), wxString::FromUTF8(Folder()));
    EXPECT_TRUE(Visible("download"));
    EXPECT_FALSE(Visible("resume"));
    EXPECT_FALSE(Visible("pause"));
    Press(&DownloadWindow::OnCloseButton);
    EXPECT_EQ(window->ended, 1);
    EXPECT_TRUE(window->asked.empty());
    EXPECT_EQ(window->GetPhase(), Workflow::Phase::Exiting);
}

TEST_F(DownloadWindowGui, PauseResumeCancelThenDiscard) {
    AddFiles(20000);
    Open();
    StartDownload();
    EXPECT_TRUE(Visible("pause"));
    EXPECT_FALSE(Visible("download"));

    Press(&DownloadWindow::OnPauseButton);
    EXPECT_TRUE(window->GetPhase() == Workflow::Phase::Downloading && window->IsPaused());
    EXPECT_TRUE(Visible("resume"));
    Press(&DownloadWindow::OnResumeButton);
    EXPECT_TRUE(window->GetPhase() == Workflow::Phase::Downloading && !window->IsPaused());
    EXPECT_TRUE(Visible("pause"));

    // Cancel leaves the state as it was.
    window->answers = {wxCANCEL};
    Press(&DownloadWindow::OnCloseButton);
    ASSERT_EQ(window->asked.size(), 1u);
    EXPECT_EQ(window->asked[0].caption, "Stop");
    EXPECT_EQ(window->asked[0].style, 282);
    EXPECT_EQ(window->asked[0].labels, (std::vector<wxString>{"&Keep files", "&Delete files", "&Cancel"}));
    EXPECT_TRUE(window->GetPhase() == Workflow::Phase::Downloading && !window->IsPaused());
    EXPECT_EQ(window->ended, 0);

    // A close request from outside asks the same; No discards.
    ASSERT_TRUE(PumpUntil([&] { return Exists(Folder() + "/a.bin"); }));
    window->answers = {wxNO};
    window->GetFrame()->Close();
    // The stop is asked for; the end comes with the worker's last event.
    EXPECT_NE(window->GetPhase(), Workflow::Phase::Downloading);
    EXPECT_TRUE(PumpUntil([&] { return window->ended == 1; }));  // after the queued reports
    EXPECT_EQ(window->GetPhase(), Workflow::Phase::Exiting);
    EXPECT_FALSE(window->AnyWorkerRunning());
    EXPECT_FALSE(Exists(Folder() + "/a.bin"));
    EXPECT_FALSE(Exists(work.File("resumer.xml")));
}

// The archive is extracted beside the download: once its first two volumes
// are in, their entries are out and the volumes gone while the last one
// still downloads. A stop that keeps the files keeps them and the journal;
// one that deletes them deletes what was extracted too, also after the
// extraction failed beside the download.
TEST_F(DownloadWindowGui, ExtractedBesideTheDownloadAStopKeepsOrDeletesIt) {
    struct Case {
        const char* name;
        bool keep;
        // A folder of the person's where the second entry must go: the
        // extraction fails there, while the download goes on.
        bool blocked;
    } const cases[] = {{"keep", true, false}, {"delete", false, false}, {"delete after a failure", false, true}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const bool keep = c.keep;
        // The last volume trickles: the stop comes while it downloads.
        ASSERT_NO_FATAL_FAILURE(
            ServeVolumePerEntry("    for n, size in (('one', 100000), ('two', 100000), ('three', 3000000)):\n"
                                "        z.writestr('game/' + n + '.bin', os.urandom(size))\n",
                                "_f/rate=20000/"));
        if (c.blocked) {
            ASSERT_TRUE(wxFileName::Mkdir(Folder() + "/game/two.bin", wxS_DIR_DEFAULT, wxPATH_MKDIR_FULL));
            std::ofstream(Folder() + "/game/two.bin/mine.txt") << "the person's";
        }
        Open();
        StartDownload();
        if (c.blocked) {
            ASSERT_TRUE(PumpUntil([&] { return Log().find("game/two.bin") != std::string::npos; }, 60000)) << Log();
            EXPECT_TRUE(Exists(Folder() + "/game/one.bin"));
        } else {
            ASSERT_TRUE(PumpUntil(
                            [&] { return Exists(Folder() + "/game/two.bin") && !Exists(Folder() + "/pack.zip.002"); },
                            60000))
                << Log();
            EXPECT_FALSE(Exists(Folder() + "/pack.zip.001"));
        }
        EXPECT_EQ(window->GetPhase(), Workflow::Phase::Downloading);
        EXPECT_FALSE(Exists(Folder() + "/game/three.bin"));
        window->answers = {keep ? wxYES : wxNO};
        Press(&DownloadWindow::OnCloseButton);
        ASSERT_TRUE(PumpUntil([&] { return window->ended == 1; })) << Log();
        EXPECT_FALSE(window->AnyWorkerRunning());
        EXPECT_EQ(Exists(Folder() + "/game/one.bin"), keep);
        if (c.blocked) {
            EXPECT_TRUE(Exists(Folder() + "/game/two.bin/mine.txt"));  // never the person's own
        } else {
            EXPECT_EQ(Exists(Folder() + "/game/two.bin"), keep);
            EXPECT_EQ(Exists(Folder() + "/game"), keep);
        }
        EXPECT_EQ(Exists(Folder() + "/pack.zip.001.journal"), keep);
        EXPECT_EQ(Exists(Folder() + "/pack.zip.001.directory"), keep);
        EXPECT_EQ(Exists(Folder() + "/pack.zip.003"), keep);  // the part downloaded
        if (keep) {
            const std::string journal = ReadFile(Folder() + "/pack.zip.001.journal");
            EXPECT_NE(journal.find("\nv 0\n"), std::string::npos) << journal;
            EXPECT_NE(journal.find("\nv 1\n"), std::string::npos) << journal;
        } else {
            EXPECT_NE(Log().find("Extracted files deleted : "), std::string::npos) << Log();
        }
        window.reset();
        std::system(("rm -rf '" + Folder() + "/game' '" + Folder() + "'/pack.zip.*").c_str());
        std::remove(work.File("resumer.xml").c_str());
        record.SetValid(false);
    }
}

// Beside the download the gauge counts what is extracted too: two volumes
// that hold 4 MiB of zeros each, a few KiB deflated, are out while the last
// one, a stored entry of random bytes, trickles. The download alone is a
// small part done; the whole install nearly all, but not quite.
TEST_F(DownloadWindowGui, TheGaugeFillsWithTheDownloadAndTheExtractionTogether) {
    ASSERT_NO_FATAL_FAILURE(ServeVolumePerEntry("    z.writestr('game/one.bin', bytes(4 << 20), zipfile.ZIP_DEFLATED)\n"
                                                "    z.writestr('game/two.bin', bytes(4 << 20), zipfile.ZIP_DEFLATED)\n"
                                                "    z.writestr('game/three.bin', os.urandom(120000))\n",
                                                "_f/rate=20000/"));
    Open();
    ColorGage* gauge = nullptr;
    for (wxWindow* child : window->GetFrame()->GetChildren())
        if (auto* g = dynamic_cast<ColorGage*>(child)) gauge = g;
    ASSERT_NE(gauge, nullptr);
    StartDownload();
    ASSERT_TRUE(PumpUntil([&] { return Exists(Folder() + "/game/two.bin") && !Exists(Folder() + "/pack.zip.002"); },
                          60000))
        << Log();
    // Let the extraction's figures come in, while the last volume still
    // trickles (six seconds in all).
    PumpUntil([&] { return gauge->GetValue() >= 90; }, 3000);
    ASSERT_EQ(window->GetPhase(), Workflow::Phase::Downloading);
    EXPECT_GE(gauge->GetValue(), 90) << gauge->GetText();
    EXPECT_LT(gauge->GetValue(), 100) << gauge->GetText();
    ASSERT_TRUE(PumpUntil([&] { return window->ended == 1; }, 60000)) << Log();
    EXPECT_EQ(gauge->GetValue(), 100);
    EXPECT_EQ(FileSize(Folder() + "/game/three.bin"), 120000);
}

// A fast link to a slow extraction: the first volume holds 256 MiB of
// zeros (a few hundred KiB deflated), each of the next three a small entry.
// The download may run two volumes ahead of the one the extraction works
// on, then waits for it to free one; meanwhile the labels show the
// extraction, not a volume that no longer moves.
TEST_F(DownloadWindowGui, ADownloadWaitingForTheExtractionShowsTheExtraction) {
    ASSERT_NO_FATAL_FAILURE(ServeVolumePerEntry("    z.writestr('game/zeros.bin', bytes(256 << 20), zipfile.ZIP_DEFLATED)\n"
                                                "    for n in ('one', 'two', 'three'):\n"
                                                "        z.writestr('game/' + n + '.bin', os.urandom(100000))\n"));
    ASSERT_TRUE(Exists(www.File("pack.zip.004")) && !Exists(www.File("pack.zip.005")));
    texts.AddText("S_UNCOMPRESSING", "Installing the game");
    Open();
    StartDownload();
    bool shown = false;
    ASSERT_TRUE(PumpUntil(
                    [&] {
                        shown = shown || (window->GetPhase() == Workflow::Phase::Downloading &&
                                          FileLabel() == "Installing the game");
                        return window->ended == 1;
                    },
                    120000))
        << Log();
    EXPECT_NE(Log().find("Download waits for the extraction to free a volume : "), std::string::npos) << Log();
    EXPECT_TRUE(shown) << "the labels kept the waiting download";
    EXPECT_EQ(FileSize(Folder() + "/game/zeros.bin"), 256LL << 20);
    EXPECT_EQ(FileSize(Folder() + "/game/three.bin"), 100000);
}

TEST_F(DownloadWindowGui, YesKeepsTheDownloadWithRecordAndLauncher) {
    AddFiles(20000);
    Open();
    StartDownload();
    ASSERT_TRUE(PumpUntil([&] { return Exists(Folder() + "/a.bin"); }));
    window->answers = {wxYES};
    Press(&DownloadWindow::OnCloseButton);
    EXPECT_NE(window->GetPhase(), Workflow::Phase::Downloading);
    EXPECT_TRUE(PumpUntil([&] { return window->ended == 1; }));  // after the queued reports
    EXPECT_EQ(window->GetPhase(), Workflow::Phase::Exiting);
    ASSERT_EQ(window->asked.size(), 2u);
    EXPECT_EQ(window->asked[1].caption, "Shortcut Created");
    EXPECT_EQ(window->asked[1].style, 2052);
    EXPECT_TRUE(Exists(work.File("resumer.xml")));
    EXPECT_TRUE(Exists(home + "/Desktop/resumer_name.desktop"));
    EXPECT_TRUE(Exists(Folder() + "/a.bin"));
}

TEST_F(DownloadWindowGui, AnUnexpectedFailureKeepsTheRecordAndOffersResume) {
    AddFiles(20000);
    Open();
    StartDownload();
    DownloadFailed failure;
    failure.key = "E_UNEXPECTED";
    RunEvents::Post(window.get(), failure);
    ASSERT_TRUE(PumpUntil([&] { return OffersRetry(); }));
    EXPECT_EQ(window->ended, 0);
    EXPECT_TRUE(Visible("resume"));
    EXPECT_FALSE(Visible("pause"));
    ASSERT_FALSE(window->asked.empty());
    EXPECT_EQ(window->asked[0].caption, "Error");
    // An error box, so a screen reader announces an error, not information.
    EXPECT_EQ(window->asked[0].style, 516);
    EXPECT_TRUE(Exists(work.File("resumer.xml")));
}

// A file that fails its digest on both fetches ends the run with the
// failure box and its own text; the resume record keeps nothing of it.
TEST_F(DownloadWindowGui, AFileFailingItsDigestTwiceShowsTheFailureBox) {
    AddFiles(100000);  // slow enough to see the download start
    record.GetEntries()[0].sha256 = wxString('0', 64);
    texts.AddText("E_VERIFY", "damaged twice");
    Open();
    StartDownload();
    ASSERT_TRUE(PumpUntil([&] { return OffersRetry(); }));
    ASSERT_FALSE(window->asked.empty());
    EXPECT_EQ(window->asked[0].caption, "Error");
    EXPECT_EQ(window->asked[0].style, 516);
    EXPECT_EQ(window->asked[0].text, "damaged twice");
    std::ifstream in(work.File("resumer.xml"));
    const std::string saved((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    EXPECT_NE(saved.find("a.bin\" hash=\"40000\" id=\"1\" file_size=\"40000\" downloaded_size=\"0\""),
              std::string::npos)
        << saved;
    std::ifstream log(work.File("test.log"));
    const std::string logged((std::istreambuf_iterator<char>(log)), std::istreambuf_iterator<char>());
    EXPECT_NE(logged.find("[E] damaged twice"), std::string::npos) << logged;
}

TEST_F(DownloadWindowGui, CompletionExtractsThenRunsTheTargetsAndEnds) {
    // One archive holding a script; the script is the execute target.
    ServeArchive(
        "import zipfile, sys\n"
        "with zipfile.ZipFile(sys.argv[1], 'w') as z:\n"
        "    z.writestr('run.sh', '#!/bin/sh\\npwd > marker\\n')\n");
    config.ActionsRef().push_back({"UNCOMPRESS", "pack.zip"});
    config.ActionsRef().push_back({"Execute", "run.sh"});

    Open();
    StartDownload();
    // For a moment the window says that the game is in place and what
    // starts next; then it starts it and closes.
    const wxString installed = wxString::FromUTF8("Download complete. Starting the installer…");
    ASSERT_TRUE(PumpUntil([&] { return FileLabel() == installed; })) << FileLabel();
    const auto shownAt = std::chrono::steady_clock::now();
    EXPECT_TRUE(window->GetFrame()->IsShown());
    EXPECT_EQ(window->ended, 0);
    EXPECT_EQ(Labels().at(2), "");  // no rate beside it
    EXPECT_EQ(RemainingLabel(), "");
    EXPECT_FALSE(Visible("pause") || Visible("resume") || Visible("download")) << "a button with nothing to do";
    ASSERT_TRUE(PumpUntil([&] { return window->ended == 1; }));
    EXPECT_GE(window->endedAt - shownAt, std::chrono::milliseconds(2000)) << "the text was not shown for a moment";
    EXPECT_EQ(window->GetPhase(), Workflow::Phase::Exiting);
    EXPECT_TRUE(window->asked.empty());
    // The script runs on its own; a loaded machine may take a while.
    std::string line;
    for (int i = 0; i < 1000 && line.empty(); ++i) {
        wxMilliSleep(10);
        std::ifstream marker(Folder() + "/marker");
        std::getline(marker, line);
    }
    EXPECT_EQ(line, Folder());
    EXPECT_FALSE(Exists(Folder() + "/pack.zip"));
}

TEST_F(DownloadWindowGui, AResumeRecordOffersResumeAndWaitsForIt) {
    AddFiles(0);
    ::mkdir(Folder().c_str(), 0755);
    std::ofstream(Folder() + "/a.bin") << std::string(1000, 'a');
    record.SetValid(true);
    record.SetDownloadDir(wxString::FromUTF8(Folder()));
    record.GetEntries()[0].downloadedSize = 1000;
    Open();
    EXPECT_TRUE(Visible("resume"));
    EXPECT_FALSE(Visible("download"));
    ImageButton* folderButton = window->Button("folder");
    ASSERT_NE(folderButton, nullptr);
    EXPECT_TRUE(folderButton->IsDisabled());
    ASSERT_TRUE(PumpUntil([&] { return window->IsWaiting(); }));
    EXPECT_EQ(window->GetPhase(), Workflow::Phase::Idle);
    EXPECT_EQ(window->GetBytesToFetch(), 69000u);

    Press(&DownloadWindow::OnResumeButton);
    const Workflow::Phase phase = window->GetPhase();
    EXPECT_NE(phase, Workflow::Phase::Idle);
    EXPECT_FALSE(Visible("resume"));
    // The yield after the press may already have seen the 68000 bytes end.
    if (phase == Workflow::Phase::Preparing || phase == Workflow::Phase::Downloading) {
        EXPECT_TRUE(Visible("pause"));
    }
    ASSERT_TRUE(PumpUntil([&] { return window->ended == 1; }));
    std::ifstream in(Folder() + "/a.bin", std::ios::binary);
    EXPECT_EQ(std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>()),
              std::string(40000, 'a'));
}

// A right click anywhere on the window opens the speed menu; its entries
// set the limit of the download under way, the rate label shows it, and the
// work folder remembers it for the next start.
TEST_F(DownloadWindowGui, TheRightClickMenuSetsTheSpeedLimit) {
    for (ControlDescription& control : config.WindowRef().controls)
        if (control.id == "download_rate") control.text = "#{speed}/s";
    const size_t size = 24 << 20;  // outlasts the three choices at their limits
    www.Write("big.bin", std::string(size, 'x'));
    List("big.bin", static_cast<long long>(size));
    // Remembered from before: the download starts under this limit.
    std::ofstream(work.File("settings.xml")) << "<settings><max_speed>512000</max_speed></settings>";
    Open();
    EXPECT_EQ(window->GetMaxSpeed(), 500u << 10);
    StartDownload();
    ASSERT_TRUE(PumpUntil([&] { return window->GetRateText().EndsWith("/s (limit 500 KB/s)"); }))
        << window->GetRateText();

    auto onDisk = [&]() {
        struct stat info {};
        return ::stat((Folder() + "/big.bin").c_str(), &info) == 0 ? static_cast<double>(info.st_size) : 0.0;
    };
    struct Case {
        const char* name;
        wxPoint at;  // on the frame: its background or the gauge
        int downs;   // entries: Unlimited, 10, 5, 2, 1 MB/s, 500 KB/s
        uint64_t limit;
        const char* shown;
    } cases[] = {
        {"2 MB/s from the background", wxPoint(600, 470), 4, 2 << 20, "/s (limit 2 MB/s)"},
        {"500 KB/s from the gauge", wxPoint(200, 408), 6, 500 << 10, "/s (limit 500 KB/s)"},
        {"unlimited again", wxPoint(600, 470), 1, 0, "/s"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_EQ(window->GetPhase(), Workflow::Phase::Downloading);
        const wxPoint screen = window->GetFrame()->GetScreenPosition() + c.at;
        std::string keys;
        for (int i = 0; i < c.downs; ++i) keys += " Down";
        // The menu runs its own loop on this thread; the clicks come from another.
        std::thread user([&]() {
            Xdo::Run("timeout 5 xdotool mousemove " + std::to_string(screen.x) + " " + std::to_string(screen.y) +
                     " click 3 >/dev/null 2>&1");
            wxMilliSleep(700);
            Xdo::Run("timeout 5 xdotool key" + keys + " Return >/dev/null 2>&1");
        });
        const bool chosen = PumpUntil([&] { return window->GetMaxSpeed() == c.limit; }, 10000);
        user.join();
        ASSERT_TRUE(chosen) << "limit " << window->GetMaxSpeed();
        EXPECT_TRUE(window->GetRateText().EndsWith(c.shown)) << window->GetRateText();
        std::ifstream settings(work.File("settings.xml"));
        const std::string saved((std::istreambuf_iterator<char>(settings)), std::istreambuf_iterator<char>());
        EXPECT_NE(saved.find("<max_speed>" + std::to_string(c.limit) + "</max_speed>"), std::string::npos) << saved;
        if (c.limit == 0) break;
        // The transfer under way follows within a second. The rate is taken
        // over the time that really passed: a loaded machine stretches the
        // pumping loop's two seconds.
        PumpUntil([] { return false; }, 1000);
        const double before = onDisk();
        const auto started = std::chrono::steady_clock::now();
        PumpUntil([] { return false; }, 2000);
        const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
        EXPECT_NEAR((onDisk() - before) / seconds, static_cast<double>(c.limit), 0.25 * static_cast<double>(c.limit));
    }
    ASSERT_TRUE(PumpUntil([&] { return window->ended == 1; }));
    EXPECT_EQ(onDisk(), static_cast<double>(size));
}

TEST_F(DownloadWindowGui, ChosenFoldersAreShortenedForShowAndChecked) {
    AddFiles(0);
    Open();
    const wxString longFolder = wxString::FromUTF8(home) + "/games/a rather long folder name/for the package";
    ASSERT_GT(longFolder.length(), 55u);
    window->chosenFolder = longFolder;
    window->folderChosen = true;
    Press(&DownloadWindow::OnFolderButton);
    EXPECT_EQ(window->GetFolder(), longFolder);
    wxTextCtrl* text = nullptr;
    for (wxWindow* child : window->GetFrame()->GetChildren())
        if (auto* t = dynamic_cast<wxTextCtrl*>(child)) text = t;
    ASSERT_NE(text, nullptr);
    EXPECT_EQ(text->GetValue(), FolderCheck::ShortenPath(longFolder, '/', 2));
    EXPECT_TRUE(window->asked.empty());

    // An empty choice is refused when the download is asked for.
    window->chosenFolder = "";
    Press(&DownloadWindow::OnFolderButton);
    ASSERT_EQ(window->asked.size(), 1u);
    EXPECT_EQ(window->asked[0].caption, "Error");
    EXPECT_EQ(window->asked[0].style, 260);
    Press(&DownloadWindow::OnDownloadButton);
    EXPECT_EQ(window->asked.size(), 2u);
    EXPECT_EQ(window->GetPhase(), Workflow::Phase::Idle);
}


// An archive that does not come out whole: the failure box (the document's
// text, or the built-in one), nothing started, the damaged archive removed
// and the window offering the download again.
TEST_F(DownloadWindowGui, AFailedExtractionShowsTheFailureAndStartsNothing) {
    // The script comes out whole, the data file does not (its CRC fails).
    ServeArchive(
        "import zipfile, sys\n"
        "with zipfile.ZipFile(sys.argv[1], 'w') as z:\n"
        "    z.writestr('run.sh', '#!/bin/sh\\npwd > marker\\n')\n"
        "    z.writestr('data.bin', 'payload ' * 100)\n"
        "raw = open(sys.argv[1], 'rb').read().replace(b'payload payload', b'payload PAYLOAD', 1)\n"
        "open(sys.argv[1], 'wb').write(raw)\n");
    config.ActionsRef().push_back({"uncompress", "pack.zip"});
    config.ActionsRef().push_back({"execute", "run.sh"});

    struct Case {
        const char* name;
        const char* documentText;  // nullptr: the document lacks the key
    } const cases[] = {{"built-in text", nullptr}, {"the document's text", "Extraction failed; run me again."}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        if (c.documentText) texts.AddText("E_UNCOMPRESS", c.documentText);
        std::system(("rm -rf '" + Folder() + "'").c_str());
        std::ofstream(work.File("resumer.xml")) << "<resumer/>";
        Open();
        StartDownload();
        ASSERT_TRUE(PumpUntil([&] { return window->GetPhase() == Workflow::Phase::Idle; }));
        EXPECT_FALSE(window->IsWaiting());
        EXPECT_TRUE(Visible("download"));
        EXPECT_FALSE(Visible("pause"));
        EXPECT_EQ(window->ended, 0);
        ASSERT_EQ(window->asked.size(), 1u);
        EXPECT_EQ(window->asked[0].caption, "Error");
        EXPECT_EQ(window->asked[0].style, 516);
        const wxString text = window->asked[0].text;
        if (c.documentText) {
            EXPECT_EQ(text, c.documentText);
        } else {
            EXPECT_TRUE(text.StartsWith("The game files could not be extracted in " + wxString::FromUTF8(Folder())))
                << text;
            EXPECT_NE(text.Find("Press the button"), wxNOT_FOUND) << text;
        }
        wxString log;
        wxFFile(work.File("test.log")).ReadAll(&log);
        wxString line = text;
        line.Replace("\n", " ");
        EXPECT_NE(log.Find("[E] " + line + "\n"), wxNOT_FOUND) << log;
        // Nothing started, the damaged archive gone, the good entry out.
        wxMilliSleep(300);
        EXPECT_FALSE(Exists(Folder() + "/marker"));
        EXPECT_TRUE(Exists(Folder() + "/run.sh"));
        EXPECT_FALSE(Exists(Folder() + "/data.bin"));
        EXPECT_FALSE(Exists(Folder() + "/pack.zip"));
        window.reset();
    }
}

// A file the server does not have: the failure box names it, no Pause
// button is behind the box, the window stays with Resume and the record;
// once the server has the file, Resume finishes the run with every file
// as served.
TEST_F(DownloadWindowGui, AMissingFileCanBeFetchedAgainWithResume) {
    List("a.bin", 40000, 1);
    List("b.bin", 30000, 2);
    ASSERT_EQ(std::rename(www.File("b.bin").c_str(), www.File("b.away").c_str()), 0);
    Open();
    bool pauseBehindTheBox = true;
    window->whileOpen = [&](const Question&) { pauseBehindTheBox = Visible("pause"); };
    StartDownload();
    ASSERT_TRUE(PumpUntil([&] { return OffersRetry(); })) << Log();
    window->whileOpen = nullptr;
    EXPECT_FALSE(pauseBehindTheBox);
    ASSERT_EQ(window->asked.size(), 1u);
    EXPECT_TRUE(window->asked[0].text.StartsWith("The download server does not have the file b.bin (HTTP status 404)"))
        << window->asked[0].text;
    EXPECT_TRUE(Visible("resume"));
    EXPECT_FALSE(Visible("pause"));
    EXPECT_FALSE(Visible("download"));
    EXPECT_TRUE(Exists(work.File("resumer.xml")));
    EXPECT_EQ(window->ended, 0);

    ASSERT_EQ(std::rename(www.File("b.away").c_str(), www.File("b.bin").c_str()), 0);
    Click("resume");
    ASSERT_TRUE(PumpUntil([&] { return window->ended == 1; }, 60000)) << Log();
    EXPECT_EQ(window->asked.size(), 1u);
    EXPECT_EQ(ReadFile(Folder() + "/a.bin"), ReadFile(www.File("a.bin")));
    EXPECT_EQ(ReadFile(Folder() + "/b.bin"), ReadFile(www.File("b.bin")));
    EXPECT_FALSE(Exists(work.File("resumer.xml")));
}

// An extraction that cannot write (a file stands where a folder of the
// archive goes): the archive stays, the window offers Resume, and Resume
// extracts it again once the way is clear.
TEST_F(DownloadWindowGui, AFailedExtractionCanBeTriedAgainWithResume) {
    ServeArchive(
        "import zipfile, sys\n"
        "with zipfile.ZipFile(sys.argv[1], 'w') as z:\n"
        "    z.writestr('run.sh', '#!/bin/sh\\npwd > marker\\n')\n"
        "    z.writestr('data/x.bin', 'x' * 5000)\n");
    config.ActionsRef().push_back({"uncompress", "pack.zip"});
    config.ActionsRef().push_back({"execute", "run.sh"});
    ASSERT_EQ(std::system(("mkdir -p '" + Folder() + "' && echo in-the-way > '" + Folder() + "/data'").c_str()), 0);
    Open();
    bool pauseBehindTheBox = true;
    window->whileOpen = [&](const Question&) { pauseBehindTheBox = Visible("pause"); };
    StartDownload();
    ASSERT_TRUE(PumpUntil([&] { return OffersRetry(); }, 60000)) << Log();
    window->whileOpen = nullptr;
    EXPECT_FALSE(pauseBehindTheBox);
    ASSERT_EQ(window->asked.size(), 1u);
    EXPECT_EQ(window->asked[0].style, 516);
    EXPECT_TRUE(Visible("resume"));
    EXPECT_TRUE(Exists(Folder() + "/pack.zip"));
    EXPECT_FALSE(Exists(Folder() + "/marker"));
    EXPECT_EQ(window->ended, 0);

    std::remove((Folder() + "/data").c_str());
    Click("resume");
    ASSERT_TRUE(PumpUntil([&] { return window->ended == 1; }, 60000)) << Log();
    EXPECT_EQ(window->asked.size(), 1u);
    EXPECT_EQ(ReadFile(Folder() + "/data/x.bin"), std::string(5000, 'x'));
    EXPECT_TRUE(PumpUntil([&] { return Exists(Folder() + "/marker"); }));
    EXPECT_FALSE(Exists(Folder() + "/pack.zip"));
}

// Collectors that hang, one that accepts the connection and never speaks
// and one that completes TLS and never answers: the window goes on handling
// its events at once through a whole download with a pause and a resume,
// and at the end of the process waits for the reports no longer than its
// limit, logging what it left unsent.
TEST_F(DownloadWindowGui, AHangingCollectorNeverHoldsTheWindow) {
    using Clock = std::chrono::steady_clock;
    SeedCollector& collector = SeedCollector::Shared();
    TestServer silent("collector.py", {"--silent"});
    const std::string silentUrl = "https://127.0.0.1:" + std::to_string(silent.Port()) + "/";
    AddFiles(20000);
    struct Case {
        const char* name;
        std::function<std::string(const std::string&)> url;
    } cases[] = {
        {"accepts and never speaks",
         [&](const std::string& type) { return type == "getseedkey" ? collector.Url(type) : silentUrl + type; }},
        {"completes TLS and never answers", [&](const std::string& type) { return collector.Url(type, "stall"); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::system(("rm -rf '" + Folder() + "'").c_str());
        for (ResumeEntry& entry : record.GetEntries()) entry.downloadedSize = 0;
        config.SeedsRef().clear();
        AddSeeds(c.url, 0);  // every progress status calls for a report
        const size_t logBefore = Log().size();
        Open();

        auto probe = std::make_unique<GuiLatencyProbe>();
        Clock::time_point completedAt;
        // Bound after the window's own handlers, so it runs before them.
        window->Bind(
            wxEVT_THREAD,
            [&](wxThreadEvent& event) {
                if (std::holds_alternative<DownloadDone>(RunEvents::Of(event))) completedAt = Clock::now();
                event.Skip();
            },
            RunEvents::Id());
        StartDownload();
        ASSERT_TRUE(PumpUntil([&] { return FileSize(Folder() + "/a.bin") >= 10000; }));

        // The pause acts: the state, the buttons, and no byte a second later.
        Click("pause");
        const Clock::time_point clicked = Clock::now();
        ASSERT_TRUE(PumpUntil([&] { return window->GetPhase() == Workflow::Phase::Downloading && window->IsPaused(); },
                              10000));
        EXPECT_TRUE(Visible("resume"));
        PumpFor(1000 - static_cast<int>(Millis(Clock::now() - clicked)));
        const long long parked = FileSize(Folder() + "/a.bin");
        PumpFor(1000);
        EXPECT_EQ(FileSize(Folder() + "/a.bin"), parked) << "still downloading a second after the pause";
        EXPECT_LT(parked, 40000);

        Click("resume");
        ASSERT_TRUE(PumpUntil([&] { return window->ended == 1; }, 30000));
        probe->Stop();  // measured to the end of the process
        EXPECT_TRUE(SameFile(ReadFile(Folder() + "/a.bin"), std::string(40000, 'a')));
        EXPECT_TRUE(SameFile(ReadFile(Folder() + "/b.bin"), std::string(30000, 'b')));

        EXPECT_GT(probe->Samples(), 50);
        // A watchdog: a wait on the collector lasts a request's time-out of
        // seconds; a loaded machine delays events by a fraction of that.
        EXPECT_LT(Millis(probe->Worst()), 2000.0) << "the window waited on the collector";
        std::printf("[ latency ] %s: worst %.1f ms over %d events\n", c.name, Millis(probe->Worst()),
                    probe->Samples());
        // The end of the process: at most the limit for what is left, with
        // the window hidden and its events handled meanwhile.
        EXPECT_GE(window->endedAt - completedAt, std::chrono::milliseconds(2900));
        EXPECT_LT(window->endedAt - completedAt, std::chrono::milliseconds(15000)) << "the limit did not end it";
        EXPECT_FALSE(window->GetFrame()->IsShown());
        const std::string log = Log().substr(logBefore);
        EXPECT_NE(log.find("[E] Seed reports left unsent : "), std::string::npos) << log;
        window.reset();
    }
}

// With a working collector, each file's reports arrive in order (key,
// start, progress, then pause or finish), decrypted by the collector.
TEST_F(DownloadWindowGui, ReportsReachAWorkingCollectorInOrder) {
    SeedCollector& collector = SeedCollector::Shared();
    collector.Reset();
    AddFiles(20000);
    AddSeeds([&](const std::string& type) { return collector.Url(type); }, 1);
    Open();
    StartDownload();
    ASSERT_TRUE(PumpUntil([&] { return FileSize(Folder() + "/a.bin") >= 15000; }));
    Click("pause");
    PumpFor(600);
    Click("resume");
    ASSERT_TRUE(PumpUntil([&] { return window->ended == 1; }, 30000));
    EXPECT_TRUE(SameFile(ReadFile(Folder() + "/a.bin"), std::string(40000, 'a')));
    EXPECT_TRUE(SameFile(ReadFile(Folder() + "/b.bin"), std::string(30000, 'b')));

    // Runs of progress reports shown as one "postseed".
    std::vector<std::string> sequence;
    std::map<std::string, uint64_t> counted;
    std::string key;
    for (const Json::Value& request : collector.Reports()) {
        const std::string type = request["type"].asString();
        if (type == "getseedkey") {
            sequence.push_back(type);
            continue;
        }
        EXPECT_TRUE(request["ok"].asBool()) << request["error"].asString();
        Json::Value report;
        ASSERT_TRUE(SeedJson::ParseAnswer(request["report"].asString(), report));
        const std::string file = wxFileName(wxString::FromUTF8(report["ActionInfo"]["FileURL"].asString()))
                                     .GetFullName()
                                     .ToStdString();
        const Json::Value& seed = report["Seed"];
        std::string entry = type + " " + file;
        if (type == "postseed") {
            counted[file] += std::stoull(seed["DownloadByte"].asString());
        } else {
            entry += " " + seed["SeedStatus"].asString();
        }
        if (sequence.empty() || sequence.back() != entry || type != "postseed") sequence.push_back(entry);
    }
    EXPECT_EQ(sequence, (std::vector<std::string>{"getseedkey", "poststart a.bin 1", "postseed a.bin", "postend a.bin 10",
                                                  "getseedkey", "poststart a.bin 2", "postseed a.bin",
                                                  "postend a.bin 20", "getseedkey", "poststart b.bin 1",
                                                  "postseed b.bin", "postend b.bin 20"}));
    EXPECT_LE(counted["a.bin"], 40000u);
    EXPECT_GT(counted["a.bin"], 30000u);
    EXPECT_EQ(counted["b.bin"], 30000u);
    EXPECT_EQ(Log().find("[E] Seed reports left unsent"), std::string::npos) << Log();
}

// Clicks queued behind a change of state act on the state they find: a
// second pause or resume does nothing, and a pause that arrives when the
// download worker has already ended never leaves the window paused with
// nothing to resume.
TEST_F(DownloadWindowGui, ClicksActOnTheStateTheyFind) {
    AddFiles(20000);
    Open();
    StartDownload();
    ASSERT_TRUE(PumpUntil([&] { return Exists(Folder() + "/a.bin"); }));
    Click("pause");
    Click("pause");
    PumpFor(300);
    EXPECT_TRUE(window->GetPhase() == Workflow::Phase::Downloading && window->IsPaused());
    EXPECT_TRUE(Visible("resume"));
    EXPECT_FALSE(Visible("pause"));
    Click("resume");
    Click("resume");
    PumpFor(300);
    EXPECT_TRUE(window->GetPhase() == Workflow::Phase::Downloading && !window->IsPaused());
    EXPECT_TRUE(Visible("pause"));
    EXPECT_FALSE(Visible("resume"));
    // A pause and a resume queued together: both are carried out, in order.
    Click("pause");
    Click("resume");
    PumpFor(300);
    EXPECT_TRUE(window->GetPhase() == Workflow::Phase::Downloading && !window->IsPaused());
    EXPECT_TRUE(Visible("pause"));

    // The worker finishes while nothing is handled; the pause that is
    // handled before the completion is kept for the next step (here there
    // is none: the run ends and nothing is left paused behind it).
    // (The second file may be fetched while the first one is.)
    for (int i = 0; i < 1000 && (FileSize(Folder() + "/a.bin") < 40000 || FileSize(Folder() + "/b.bin") < 30000); ++i)
        wxMilliSleep(10);
    ASSERT_EQ(FileSize(Folder() + "/a.bin"), 40000);
    ASSERT_EQ(FileSize(Folder() + "/b.bin"), 30000);
    wxMilliSleep(300);
    wxCommandEvent pause(wxEVT_BUTTON);
    window->OnPauseButton(pause);  // before the completion is handled
    EXPECT_TRUE(window->IsPaused());
    ASSERT_TRUE(PumpUntil([&] { return window->ended == 1; }));
    EXPECT_EQ(window->GetPhase(), Workflow::Phase::Exiting);
}

// After a pause and a resume, the stop question still holds the transfer
// first: no byte is written while it is open, and Cancel lets the download
// go on to its end.
TEST_F(DownloadWindowGui, TheStopQuestionHoldsTheTransferAfterPauseAndResume) {
    AddFiles(20000);
    Open();
    StartDownload();
    ASSERT_TRUE(PumpUntil([&] { return FileSize(Folder() + "/a.bin") > 0; }));
    Click("pause");
    PumpFor(300);
    Click("resume");
    ASSERT_TRUE(PumpUntil([&] { return FileSize(Folder() + "/a.bin") >= 15000; }));
    auto onDisk = [&] {
        return std::max(0LL, FileSize(Folder() + "/a.bin")) + std::max(0LL, FileSize(Folder() + "/b.bin"));
    };
    long long atOpen = -1;
    long long later = -1;
    window->whileOpen = [&](const Question& question) {
        if (question.caption != "Stop") return;
        PumpFor(300);  // a write already under way lands
        atOpen = onDisk();
        PumpFor(1500);  // 30 000 bytes at the served rate, were it running
        later = onDisk();
    };
    window->answers = {wxCANCEL};
    Press(&DownloadWindow::OnCloseButton);
    window->whileOpen = nullptr;
    ASSERT_GE(atOpen, 0) << "no stop question";
    EXPECT_EQ(later, atOpen) << "bytes written behind the open question";
    EXPECT_EQ(window->ended, 0);
    ASSERT_TRUE(PumpUntil([&] { return window->ended == 1; }));
    EXPECT_TRUE(SameFile(ReadFile(Folder() + "/a.bin"), std::string(40000, 'a')));
    EXPECT_TRUE(SameFile(ReadFile(Folder() + "/b.bin"), std::string(30000, 'b')));
    EXPECT_FALSE(Exists(work.File("resumer.xml")));
}

// The desktop's close request during extraction ends the run without the
// download's question, also after a pause and a resume: the download was
// complete, so no resume record and no launcher are left behind.
TEST_F(DownloadWindowGui, ACloseRequestDuringExtractionAfterPauseAndResumeAsksNothing) {
    ServeArchive(
        "import zipfile, sys\n"
        "with zipfile.ZipFile(sys.argv[1], 'w', zipfile.ZIP_DEFLATED) as z:\n"
        "    with z.open('big.bin', 'w') as f:\n"
        "        block = bytes(1 << 20)\n"
        "        for _ in range(768): f.write(block)\n");
    config.ActionsRef().push_back({"uncompress", "pack.zip"});
    config.ActionsRef().push_back({"execute", "run.sh"});
    Open();
    StartDownload();
    ASSERT_TRUE(PumpUntil([&] { return window->GetPhase() == Workflow::Phase::Extracting; }));
    Press(&DownloadWindow::OnPauseButton);
    EXPECT_TRUE(window->IsPaused());
    EXPECT_TRUE(Visible("resume"));
    Press(&DownloadWindow::OnResumeButton);
    EXPECT_FALSE(window->IsPaused());
    EXPECT_TRUE(Visible("pause"));
    window->GetFrame()->Close();
    ASSERT_TRUE(PumpUntil([&] { return window->ended == 1; }));
    EXPECT_TRUE(window->asked.empty()) << window->asked[0].caption;
    EXPECT_FALSE(window->AnyWorkerRunning());
    EXPECT_FALSE(Exists(work.File("resumer.xml")));
    EXPECT_FALSE(Exists(home + "/Desktop/resumer_name.desktop"));
    EXPECT_TRUE(Exists(Folder() + "/pack.zip")) << "a stopped extraction keeps its archive";
}

// With logind and a notification service of the test's own: the machine is
// kept awake while the files come and are extracted, not while paused, and
// not after the end; a person who turned to another window is told of the
// end once.
TEST_F(DownloadWindowGui, SleepIsHeldWhileWorkRunsAndTheEndIsToldToAPersonElsewhere) {
    PrivateBus systemBus, sessionBus;
    ASSERT_FALSE(systemBus.Address().empty() || sessionBus.Address().empty()) << "dbus-daemon did not start";
    ScopedEnv systemAddress("DBUS_SYSTEM_BUS_ADDRESS", systemBus.Address().c_str());
    ScopedEnv sessionAddress("DBUS_SESSION_BUS_ADDRESS", sessionBus.Address().c_str());
    DesktopServices logind(systemBus.Address(), {"logind"});
    DesktopServices desktop(sessionBus.Address(), {"notifications"});
    const std::function<void()> pump = [] { wxTheApp->Yield(true); };

    // An archive that takes a few seconds to come, holding the target.
    long long size = 0;
    ASSERT_NO_FATAL_FAILURE(MakeArchive("import os, zipfile, sys\n"
                                        "with zipfile.ZipFile(sys.argv[1], 'w') as z:\n"
                                        "    z.writestr('run.sh', '#!/bin/sh\\n')\n"
                                        "    z.writestr('filler.bin', os.urandom(200000))\n",
                                        size));
    List("_f/rate=20000/pack.zip", size);
    config.ActionsRef().push_back({"uncompress", "pack.zip"});
    config.ActionsRef().push_back({"execute", "run.sh"});
    texts.AddText("S_NOTIFY_DONE_TITLE", "All done");

    Open();
    StartDownload();
    const std::string held = "INHIBIT\t1\tsleep\tBrambleton\tDownloading and installing the game\tblock";
    ASSERT_TRUE(logind.WaitFor(held, pump)) << ::testing::PrintToString(logind.Lines());
    Press(&DownloadWindow::OnPauseButton);
    EXPECT_TRUE(logind.WaitFor("RELEASE\t1", pump)) << ::testing::PrintToString(logind.Lines());
    Press(&DownloadWindow::OnResumeButton);
    const std::string heldAgain = "INHIBIT\t2\tsleep\tBrambleton\tDownloading and installing the game\tblock";
    EXPECT_TRUE(logind.WaitFor(heldAgain, pump)) << ::testing::PrintToString(logind.Lines());

    // The person turns to another window before the end.
    wxFrame* elsewhere = new wxFrame(nullptr, wxID_ANY, "elsewhere");
    elsewhere->Show();
    elsewhere->Raise();
    EXPECT_TRUE(PumpUntil([&] { return !window->GetFrame()->IsActive(); }));
    ASSERT_TRUE(PumpUntil([&] { return window->ended == 1; }));
    elsewhere->Destroy();
    EXPECT_TRUE(window->asked.empty());
    EXPECT_TRUE(logind.WaitForCount(4, pump));
    ASSERT_TRUE(desktop.WaitForCount(1, pump));
    PumpFor(300);
    EXPECT_EQ(logind.Lines(), (std::vector<std::string>{held, "RELEASE\t1", heldAgain, "RELEASE\t2"}));
    EXPECT_EQ(desktop.Lines(), (std::vector<std::string>{"NOTIFY\t1\tBrambleton\tbrambleton\tAll done\t"
                                                         "The game files are downloaded, checked and ready.\t1\t"
                                                         "brambleton"}));
}

// A person looking at the window sees the failure box; no notification.
TEST_F(DownloadWindowGui, AFailureInFrontOfThePersonIsNotNotified) {
    PrivateBus sessionBus;
    ASSERT_FALSE(sessionBus.Address().empty()) << "dbus-daemon did not start";
    ScopedEnv sessionAddress("DBUS_SESSION_BUS_ADDRESS", sessionBus.Address().c_str());
    DesktopServices desktop(sessionBus.Address(), {"notifications"});
    AddFiles(20000);
    Open();
    StartDownload();
    ASSERT_TRUE(PumpUntil([&] { return window->GetFrame()->IsActive(); }));
    DownloadFailed failure;
    failure.key = "E_UNEXPECTED";
    RunEvents::Post(window.get(), failure);
    ASSERT_TRUE(PumpUntil([&] { return OffersRetry(); }));
    ASSERT_FALSE(window->asked.empty());
    EXPECT_EQ(window->asked[0].caption, "Error");
    PumpFor(500);
    EXPECT_TRUE(desktop.Lines().empty()) << ::testing::PrintToString(desktop.Lines());
}

// A server that is gone: the window counts down to the next try in the
// file label, and Pause, Resume and the stop question keep working.
TEST_F(DownloadWindowGui, AGoneServerIsCountedDownAndTheButtonsStillWork) {
    // A port nobody listens on: every try is refused.
    const std::string gone = "http://127.0.0.1:9/a.bin";  // discard port: nothing listens on loopback
    config.FilesRef().push_back({"game", wxString::FromUTF8(gone), "40000", "1"});
    ResumeEntry entry;
    entry.url = config.FilesRef().back().url;
    entry.hash = "40000";
    record.GetEntries().push_back(entry);
    Open();
    StartDownload();
    auto shown = [&]() {
        for (wxWindow* child : window->GetFrame()->GetChildren())
            if (auto* label = dynamic_cast<ImageLabel*>(child))
                if (label->GetLabel().StartsWith("Reconnecting in ")) return label->GetLabel();
        return wxString();
    };
    ASSERT_TRUE(PumpUntil([&] { return !shown().empty(); })) << Log();
    EXPECT_TRUE(shown().EndsWith(" s")) << shown();
    Press(&DownloadWindow::OnPauseButton);
    EXPECT_TRUE(window->IsPaused());
    EXPECT_TRUE(Visible("resume"));
    bool saysPaused = false;
    for (wxWindow* child : window->GetFrame()->GetChildren())
        if (auto* label = dynamic_cast<ImageLabel*>(child)) saysPaused |= label->GetLabel() == "Paused";
    EXPECT_TRUE(saysPaused) << "the pause is not shown";
    Press(&DownloadWindow::OnResumeButton);
    EXPECT_TRUE(Visible("pause"));
    window->answers = {wxYES};
    Press(&DownloadWindow::OnCloseButton);
    ASSERT_TRUE(PumpUntil([&] { return window->ended == 1; }));
    EXPECT_TRUE(Exists(work.File("resumer.xml")));
}

// Each failure the download worker reports says what happened and what to
// do, with its detail filled in: in the box, on the status line (what
// happened) and in the log (with the key and the detail). The language
// document's text wins when it has one; a key the window does not know
// reads as the unexpected failure.
TEST_F(DownloadWindowGui, FailuresSayWhatHappenedAndWhatToDo) {
    AddFiles(20000);
    struct Case {
        const char* key;
        const char* detail;
        const char* document;  // the language document's text, or nullptr
        std::vector<const char*> says;
    } const cases[] = {
        {"E_SERVER_UNREACHABLE", "files.example.net:8080", nullptr,
         {"The download server files.example.net:8080 cannot be reached.", "Check your internet connection"}},
        {"E_HTTP_STATUS", "503", nullptr, {"did not send the file a.bin", "HTTP status 503", "try again later"}},
        {"E_HTTP_STATUS", "404", nullptr,
         {"does not have the file a.bin (HTTP status 404)", "try again later", "contact the game's publisher"}},
        {"E_DISK_FULL", "/games/download", nullptr,
         {"Not enough space in /games/download.", "Free some space, then press the button to try again"}},
        {"E_DISK_WRITE", "/games/download", nullptr,
         {"could not be written to /games/download.", "the folder is writable"}},
        {"E_FILE_CHANGED", "a.bin", nullptr, {"The file a.bin changed on the server", "the new version is fetched"}},
        {"E_VERIFY", "b.bin", nullptr, {"The file b.bin arrived damaged twice", "the file is fetched once more"}},
        {"E_VERIFY", "", nullptr, {"A downloaded file arrived damaged twice and was not kept.\n", "once more"}},
        {"E_UNEXPECTED", "curl said no", nullptr, {"unexpected problem", "The log file has the details."}},
        {"E_DISK_FULL", "/mnt/games", "Kein Platz in #{folder}.\nPlatz schaffen.", {"Kein Platz in /mnt/games."}},
        {"E_SOMETHING_NEWER", "x", nullptr, {"unexpected problem"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.key) + " " + c.detail);
        texts.Clear();
        if (c.document) texts.AddText(c.key, c.document);
        Open();
        StartDownload();
        wxString shownWhileOpen;
        window->whileOpen = [&](const Question&) { shownWhileOpen = FileLabel(); };
        PostFailure(c.key, c.detail, server->Url("a.bin"));
        ASSERT_TRUE(PumpUntil([&] { return OffersRetry(); }));
        EXPECT_EQ(window->ended, 0);
        ASSERT_EQ(window->asked.size(), 1u);
        EXPECT_EQ(window->asked[0].caption, "Error");
        const wxString text = window->asked[0].text;
        for (const char* part : c.says) EXPECT_NE(text.Find(wxString::FromUTF8(part)), wxNOT_FOUND) << text;
        EXPECT_EQ(text.Find("#{"), wxNOT_FOUND) << text;
        EXPECT_EQ(shownWhileOpen, text.BeforeFirst('\n'));
        wxString line = text;
        line.Replace("\n", " ");
        const std::string detail = *c.detail ? std::string(" : ") + c.detail : std::string();
        EXPECT_NE(Log().find("[E] " + line.ToStdString(wxConvUTF8) + " (" + c.key + detail + ")\n"),
                  std::string::npos)
            << Log();
        EXPECT_TRUE(Exists(work.File("resumer.xml")));
        Restart();
    }
}

// A publisher's document in Korean with only the long-standing keys (and
// the captions): every failure box of a download is in Korean, from the
// document's general text for its kind (E_DISKFULL for the disk's,
// E_UNEXPECTED for the others), never the built-in English; its caption
// comes from the document. The extraction's failures the same.
TEST_F(DownloadWindowGui, AnOlderKoreanDocumentSaysEveryFailureInKorean) {
    AddFiles(20000);
    const wxString unexpected = wxString::FromUTF8("예기치 않은 오류가 발생했습니다. 다운로드를 중지했습니다.");
    const wxString diskFull = wxString::FromUTF8("선택한 폴더가 있는 디스크의 여유 공간이 부족합니다.");
    const wxString caption = wxString::FromUTF8("오류");
    auto loadKorean = [&] {
        texts.Clear();
        texts.AddText("E_INIT", wxString::FromUTF8("다운로더를 시작할 수 없습니다."));
        texts.AddText("E_UNEXPECTED", unexpected);
        texts.AddText("E_DISKFULL", diskFull);
        texts.AddText("S_UNCOMPRESSING", wxString::FromUTF8("게임 파일의 압축을 푸는 중..."));
        texts.AddText("T_CAPTION_ERROR", caption);
    };
    struct Case {
        const char* key;
        const char* detail;
        bool disk;
    } const cases[] = {
        {"E_SERVER_UNREACHABLE", "files.example.net", false}, {"E_HTTP_STATUS", "404", false},
        {"E_HTTP_STATUS", "503", false},  {"E_FILE_CHANGED", "a.bin", false}, {"E_VERIFY", "a.bin", false},
        {"E_UNEXPECTED", "", false},      {"E_SOMETHING_NEWER", "x", false},  {"E_DISK_FULL", "/games", true},
        {"E_DISK_WRITE", "/games", true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.key) + " " + c.detail);
        loadKorean();
        Open();
        StartDownload();
        PostFailure(c.key, c.detail, server->Url("a.bin"));
        ASSERT_TRUE(PumpUntil([&] { return OffersRetry(); }));
        ASSERT_EQ(window->asked.size(), 1u);
        EXPECT_EQ(window->asked[0].caption, caption);
        EXPECT_EQ(window->asked[0].text, c.disk ? diskFull : unexpected);
        Restart();
    }
    loadKorean();
    EXPECT_EQ(FailureText::ForExtraction(&texts, "E_UNCOMPRESS", "", "/games"), unexpected);
    EXPECT_EQ(FailureText::ForExtraction(&texts, "E_NO_ROOM_EXTRACT", "3000 10 /games", "/games"), diskFull);
    EXPECT_EQ(FolderCheck::NoRoomText(&texts, "E_NO_ROOM", "/games", 3000, 10), diskFull);
    // The document's own text for a key wins over the general one.
    texts.AddText("E_VERIFY", wxString::FromUTF8("파일 #{file}이(가) 손상되었습니다."));
    EXPECT_EQ(FailureText::For(&texts, "E_VERIFY", "b.bin", "b.bin"), wxString::FromUTF8("파일 b.bin이(가) 손상되었습니다."));
}

// A person who turned to another window learns of a failure from exactly
// one desktop notification, marked critical, that says what happened.
TEST_F(DownloadWindowGui, AFailureWhileThePersonIsElsewhereIsNotifiedOnce) {
    PrivateBus sessionBus;
    ASSERT_FALSE(sessionBus.Address().empty()) << "dbus-daemon did not start";
    ScopedEnv sessionAddress("DBUS_SESSION_BUS_ADDRESS", sessionBus.Address().c_str());
    DesktopServices desktop(sessionBus.Address(), {"notifications"});
    const std::function<void()> pump = [] { wxTheApp->Yield(true); };
    AddFiles(20000);
    Open();
    StartDownload();
    wxFrame* elsewhere = new wxFrame(nullptr, wxID_ANY, "elsewhere");
    elsewhere->Show();
    elsewhere->Raise();
    EXPECT_TRUE(PumpUntil([&] { return !window->GetFrame()->IsActive(); }));
    PostFailure("E_DISK_FULL", wxString::FromUTF8(Folder()));
    ASSERT_TRUE(PumpUntil([&] { return OffersRetry(); }));
    elsewhere->Destroy();
    ASSERT_TRUE(desktop.WaitForStart("NOTIFY\t", pump));
    PumpFor(1000);
    std::vector<std::string> notes;
    for (const std::string& line : desktop.Lines())
        if (line.rfind("NOTIFY\t", 0) == 0) notes.push_back(line);
    ASSERT_EQ(notes.size(), 1u) << ::testing::PrintToString(desktop.Lines());
    EXPECT_EQ(notes[0].rfind("NOTIFY\t1\tBrambleton\tbrambleton\tDownload stopped\tNot enough space in " + Folder() +
                                 ".",
                             0),
              0u)
        << notes[0];
    // The body's second line (what to do) ends with the urgency: critical.
    const std::vector<std::string> lines = desktop.Lines();
    EXPECT_NE(lines.back().find("\t2\tbrambleton"), std::string::npos) << ::testing::PrintToString(lines);
}

// The rate reads "0 KB/s" before anything moves; during a download under a
// limit it never reads above the limit; paused, the window says "Paused",
// hides the time left and reads 0 again.
TEST_F(DownloadWindowGui, TheRateStaysWithinTheLimitAndAPauseSaysSo) {
    for (ControlDescription& control : config.WindowRef().controls) {
        if (control.id == "download_rate") control.text = "#{speed}/s";
        if (control.id == "remaining_time") control.text = "%H:%M:%S";
    }
    const size_t size = 4 << 20;
    www.Write("big.bin", std::string(size, 'x'));
    List("big.bin", static_cast<long long>(size));
    constexpr uint64_t kLimit = 300 << 10;
    std::ofstream(work.File("settings.xml")) << "<settings><max_speed>" << kLimit << "</max_speed></settings>";
    Open();
    EXPECT_EQ(window->GetRateText(), "0 KB/s");
    StartDownload();

    // What the label reads, in bytes per second.
    auto shownRate = [&]() -> double {
        const wxString text = window->GetRateText().BeforeFirst('/');
        double number = 0;
        if (!text.BeforeFirst(' ').ToCDouble(&number)) return -1;
        const wxString unit = text.AfterFirst(' ');
        return unit == "B" ? number : unit == "KB" ? number * 1024 : unit == "MB" ? number * 1024 * 1024 : -1;
    };
    int readings = 0;
    double highest = 0;
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    while (std::chrono::steady_clock::now() < until) {
        PumpFor(100);
        const double rate = shownRate();
        ASSERT_GE(rate, 0) << window->GetRateText();
        if (rate > 0) ++readings;
        highest = std::max(highest, rate);
        // The time left goes with the rate shown: in these first seconds
        // well over half of the file is left, 8 s and more at the limit.
        const wxString left = RemainingLabel();
        if (!left.empty()) {
            EXPECT_GE(left, "00:00:07") << "time left at a rate above the limit";
        }
    }
    EXPECT_GT(readings, 10);
    EXPECT_GT(highest, kLimit / 2.0) << "the download did not run";
    EXPECT_LE(highest, static_cast<double>(kLimit)) << "read above the limit";
    EXPECT_NE(RemainingLabel(), "");

    Press(&DownloadWindow::OnPauseButton);
    PumpFor(1000);  // statuses that were under way arrive
    EXPECT_EQ(FileLabel(), "Paused");
    EXPECT_EQ(RemainingLabel(), "");
    EXPECT_EQ(window->GetRateText(), "0 KB/s (limit 300 KB/s)");

    Press(&DownloadWindow::OnResumeButton);
    EXPECT_TRUE(PumpUntil([&] { return FileLabel() == "big.bin" && shownRate() > 0; })) << FileLabel();
    window->answers = {wxNO};
    Press(&DownloadWindow::OnCloseButton);
    ASSERT_TRUE(PumpUntil([&] { return window->ended == 1; }));
}

// The free space is checked for what the download still needs plus what
// extracting the archives on disk will write; short of it, the box says
// how much is needed and free, and the window stays so the person can
// choose another folder. Before the extraction the space is checked again.
TEST_F(DownloadWindowGui, ShortOfSpaceTheWindowSaysHowMuchAndStays) {
    const std::string small = home + "/small";
    SmallDisk disk(small, "1m");
    if (!disk.Mounted()) GTEST_SKIP() << "needs root to mount a small tmpfs for the free-space checks";
    // An archive of 3 MB of zeros that is a few kilobytes on the wire.
    long long zipSize = 0;
    ASSERT_NO_FATAL_FAILURE(MakeArchive("import zipfile, sys\n"
                                        "with zipfile.ZipFile(sys.argv[1], 'w', zipfile.ZIP_DEFLATED) as z:\n"
                                        "    z.writestr('run.sh', '#!/bin/sh\\n')\n"
                                        "    z.writestr('data.bin', bytes(3 << 20))\n",
                                        zipSize));
    ASSERT_LT(zipSize, 100000);
    www.Write("big.bin", std::string(2 << 20, 'b'));
    config.ActionsRef().push_back({"uncompress", "pack.zip"});
    config.ActionsRef().push_back({"execute", "run.sh"});
    auto chooseAndPress = [&](const std::string& folder) {
        window->chosenFolder = wxString::FromUTF8(folder);
        window->folderChosen = true;
        Press(&DownloadWindow::OnFolderButton);
        Press(&DownloadWindow::OnDownloadButton);
        ASSERT_TRUE(PumpUntil([&] { return !window->IsPreparing(); }));
    };

    {
        SCOPED_TRACE("the download's missing bytes; then another folder");
        List("big.bin", 2 << 20);
        Open();
        chooseAndPress(small);
        EXPECT_EQ(window->GetPhase(), Workflow::Phase::Idle);
        ASSERT_EQ(window->asked.size(), 1u);
        const wxString text = window->asked[0].text;
        EXPECT_TRUE(text.StartsWith("Not enough space in " + wxString::FromUTF8(small) +
                                    ": the game needs 2.0 MB there (2.0 MB to download, 0 B to extract) and "))
            << text;
        EXPECT_NE(text.Find("choose another folder"), wxNOT_FOUND) << text;
        EXPECT_NE(Log().find("[E] Not enough free disk space : 2097152 bytes needed (2097152 to download, 0 to "
                             "extract)"),
                  std::string::npos)
            << Log();
        EXPECT_EQ(window->ended, 0);
        EXPECT_TRUE(Visible("download"));
        chooseAndPress(Folder());
        EXPECT_EQ(window->GetPhase(), Workflow::Phase::Downloading);
        window->answers = {wxNO};
        Press(&DownloadWindow::OnCloseButton);
        ASSERT_TRUE(PumpUntil([&] { return window->ended == 1; }));
        Restart();
        config.FilesRef().clear();
        record.GetEntries().clear();
    }
    {
        SCOPED_TRACE("an archive on disk counts with what it will write");
        List("pack.zip", zipSize);
        std::ofstream(small + "/pack.zip", std::ios::binary) << ReadFile(www.File("pack.zip"));
        Open();
        window->answers = {wxYES};  // continue the file that is there
        chooseAndPress(small);
        EXPECT_EQ(window->GetPhase(), Workflow::Phase::Idle);
        ASSERT_EQ(window->asked.size(), 2u);
        EXPECT_EQ(window->asked[0].caption, "Resume");
        const wxString text = window->asked[1].text;
        EXPECT_TRUE(text.StartsWith("Not enough space in " + wxString::FromUTF8(small) + ": the game needs 3.0 MB"))
            << text;
        Restart();
        std::remove((small + "/pack.zip").c_str());
    }
    {
        // A server that ignores ranges gives no directory ahead: the check
        // counts the download, and the extraction's own check catches it.
        SCOPED_TRACE("checked again before the extraction");
        config.FilesRef().clear();
        record.GetEntries().clear();
        List("_f/norange/pack.zip", zipSize);
        Open();
        chooseAndPress(small);
        EXPECT_NE(Log().find("[W] Archive directory not readable by range, its extraction is counted after the "
                             "download : " + small + "/pack.zip : the server ignores byte ranges\n"),
                  std::string::npos)
            << Log();
        EXPECT_NE(window->GetPhase(), Workflow::Phase::Idle);
        ASSERT_TRUE(PumpUntil([&] { return OffersRetry(); }));
        EXPECT_TRUE(Visible("resume"));
        ASSERT_EQ(window->asked.size(), 1u);
        const wxString text = window->asked[0].text;
        EXPECT_TRUE(text.StartsWith("Not enough space in " + wxString::FromUTF8(small) +
                                    " to extract the game: it needs 3.0 MB more and "))
            << text;
        EXPECT_NE(text.Find("extract the downloaded files again"), wxNOT_FOUND) << text;
        EXPECT_TRUE(Exists(small + "/pack.zip"));  // kept for the next start
        EXPECT_FALSE(Exists(small + "/data.bin"));
        EXPECT_NE(Log().find("[E] Not enough free disk space to extract : "), std::string::npos) << Log();
        window.reset();
    }
}

// Before the first byte of an archive is downloaded, its directory is read
// by range from the server (here across the two volumes of a split one),
// and the check counts the download plus everything the extraction will
// write: a folder just short of that is refused with both figures and gets
// nothing; one just above it downloads and installs.
// The volumes go as their entries come out, so a package of many volumes
// needs less than its download and its extraction together: the check
// takes off what deleting them gives back (of the smaller of the two, all
// but the largest entry and three volumes). A folder just short of that is
// refused with the figures; one just above it, far short of the sum,
// installs.
TEST_F(DownloadWindowGui, TheCheckTakesOffWhatDeletingTheVolumesFrees) {
    long long zipSize = 0;
    constexpr uint64_t kEntry = 16384;  // whole pages, as tmpfs counts them
    constexpr int kEntries = 48;
    ASSERT_NO_FATAL_FAILURE(MakeArchive("import os, zipfile, sys\n"
                                        "with zipfile.ZipFile(sys.argv[1], 'w') as z:\n"
                                        "    for i in range(48):\n"
                                        "        z.writestr('game/f%02d.bin' % i, os.urandom(16384))\n",
                                        zipSize));
    const std::string bytes = ReadFile(www.File("pack.zip"));
    constexpr size_t kVolume = 65536;
    int volumes = 0;
    for (size_t at = 0; at < bytes.size(); at += kVolume) {
        ++volumes;
        const std::string name = wxString::Format("pack.zip.%03d", volumes).ToStdString();
        www.Write(name, bytes.substr(at, kVolume));
        List(name, static_cast<long long>(std::min(kVolume, bytes.size() - at)), volumes);
    }
    config.ActionsRef().push_back({"uncompress", "pack.zip.001"});
    const uint64_t download = bytes.size();
    const uint64_t extract = kEntries * kEntry;
    const uint64_t freed = std::min(download, extract) - (kEntry + 3 * kVolume);
    const uint64_t need = download + extract - freed;
    const uint64_t pages = need / 4096 * 4096;
    // Above: the volumes' last pages, the journal and the kept directory.
    const uint64_t above = pages + 24 * 4096;
    ASSERT_LT(above, download + extract) << "the sum would fit: the test shows nothing";
    struct Case {
        const char* name;
        uint64_t size;
        bool room;
    };
    const Case cases[] = {{"just below the need", pages, false}, {"just above the need", above, true}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string place = home + "/freed" + std::to_string(c.size);
        SmallDisk disk(place, std::to_string(c.size).c_str());
        if (!disk.Mounted()) GTEST_SKIP() << "needs root to mount a small tmpfs for the free-space checks";
        ASSERT_NO_FATAL_FAILURE(DownloadInto(place));
        if (!c.room) {
            EXPECT_EQ(window->GetPhase(), Workflow::Phase::Idle);
            EXPECT_NE(Log().find("[E] Not enough free disk space : " + std::to_string(need) + " bytes needed (" +
                                 std::to_string(download) + " to download, " + std::to_string(extract) +
                                 " to extract, " + std::to_string(freed) + " freed on the way)"),
                      std::string::npos)
                << Log();
        } else {
            ASSERT_TRUE(PumpUntil([&] { return window->ended == 1; }, 60000)) << Log();
            EXPECT_TRUE(window->asked.empty()) << window->asked.front().text;
            for (int i = 0; i < kEntries; ++i)
                EXPECT_EQ(FileSize(place + wxString::Format("/game/f%02d.bin", i).ToStdString()),
                          static_cast<long long>(kEntry));
            EXPECT_FALSE(Exists(place + "/pack.zip.001"));
        }
        window.reset();
        record.SetValid(false);
        std::remove(work.File("resumer.xml").c_str());
    }
}

TEST_F(DownloadWindowGui, BeforeTheFirstByteTheCheckCountsWhatTheArchivesWillWrite) {
    long long zipSize = 0;
    ASSERT_NO_FATAL_FAILURE(MakeArchive("import zipfile, sys\n"
                                        "with zipfile.ZipFile(sys.argv[1], 'w', zipfile.ZIP_DEFLATED) as z:\n"
                                        "    z.writestr('run.sh', '#!/bin/sh\\n')\n"
                                        "    z.writestr('game/', '')\n"
                                        "    z.writestr('game/data.bin', bytes(3 << 20))\n",
                                        zipSize));
    const std::string bytes = ReadFile(www.File("pack.zip"));
    const size_t half = bytes.size() / 2;
    www.Write("pack.zip.001", bytes.substr(0, half));
    www.Write("pack.zip.002", bytes.substr(half));
    List("pack.zip.001", static_cast<long long>(half), 1);
    List("pack.zip.002", static_cast<long long>(bytes.size() - half), 2);
    config.ActionsRef().push_back({"uncompress", "pack.zip.001"});
    config.ActionsRef().push_back({"execute", "run.sh"});
    const uint64_t extract = (3 << 20) + 10;
    const uint64_t need = bytes.size() + extract;
    const uint64_t pages = need / 4096 * 4096;  // tmpfs sizes are whole pages
    // Above: whole pages also for what the two volumes' last pages waste,
    // which the count in bytes leaves out, plus one.
    const uint64_t above = pages + 4 * 4096;
    struct Case {
        const char* name;
        uint64_t size;
        bool room;
    };
    const Case cases[] = {{"just below the need", pages, false}, {"just above the need", above, true}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string place = home + "/disk" + std::to_string(c.size);
        SmallDisk disk(place, std::to_string(c.size).c_str());
        if (!disk.Mounted()) GTEST_SKIP() << "needs root to mount a small tmpfs for the free-space checks";
        ASSERT_NO_FATAL_FAILURE(DownloadInto(place));
        if (!c.room) {
            EXPECT_EQ(window->GetPhase(), Workflow::Phase::Idle);
            ASSERT_EQ(window->asked.size(), 1u);
            const wxString text = window->asked[0].text;
            EXPECT_TRUE(text.StartsWith("Not enough space in " + wxString::FromUTF8(place) + ": the game needs " +
                                        ProgressFormat::HumanReadableSize(need) + " there (" +
                                        ProgressFormat::HumanReadableSize(bytes.size()) +
                                        " to download, 3.0 MB to extract) and "))
                << text;
            EXPECT_NE(Log().find("[E] Not enough free disk space : " + std::to_string(need) + " bytes needed (" +
                                 std::to_string(bytes.size()) + " to download, " + std::to_string(extract) +
                                 " to extract)"),
                      std::string::npos)
                << Log();
            EXPECT_FALSE(Exists(place + "/pack.zip.001"));
            EXPECT_FALSE(Exists(place + "/pack.zip.002"));
            window.reset();
        } else {
            EXPECT_NE(window->GetPhase(), Workflow::Phase::Idle);
            ASSERT_TRUE(PumpUntil([&] { return window->ended == 1; })) << Log();
            EXPECT_TRUE(window->asked.empty()) << window->asked.front().text;
            EXPECT_EQ(FileSize(place + "/game/data.bin"), 3 << 20);
            EXPECT_FALSE(Exists(place + "/pack.zip.001"));
            window.reset();
        }
        EXPECT_EQ(Log().find("Archive directory not readable"), std::string::npos) << Log();
        record.SetValid(false);
        std::remove(work.File("resumer.xml").c_str());
    }
}

// A recorded download whose folder has no room any more: the window says
// so and stays, with the folder choice open again; in another folder the
// download starts from the first byte, since the recorded part stays behind.
TEST_F(DownloadWindowGui, ARecordedDownloadShortOfSpaceCanMoveToAnotherFolder) {
    const std::string small = home + "/small";
    SmallDisk disk(small, "1m");
    if (!disk.Mounted()) GTEST_SKIP() << "needs root to mount a small tmpfs for the free-space checks";
    std::string content(2 << 20, 'b');
    for (size_t i = 0; i < content.size(); i += 4096) content[i] = static_cast<char>('a' + i / 4096 % 26);
    www.Write("big.bin", content);
    List("big.bin", static_cast<long long>(content.size())).downloadedSize = 1000;
    std::ofstream(small + "/big.bin", std::ios::binary) << content.substr(0, 1000);
    record.SetValid(true);
    record.SetDownloadDir(wxString::FromUTF8(small));

    Open();
    ASSERT_TRUE(PumpUntil([&] { return !window->IsPreparing(); }));
    EXPECT_EQ(window->GetPhase(), Workflow::Phase::Idle);
    EXPECT_FALSE(window->IsWaiting());
    ASSERT_EQ(window->asked.size(), 1u);
    EXPECT_TRUE(window->asked[0].text.StartsWith("Not enough space in " + wxString::FromUTF8(small) + ": "))
        << window->asked[0].text;
    EXPECT_EQ(window->ended, 0);
    EXPECT_TRUE(Visible("download"));
    ASSERT_NE(window->Button("folder"), nullptr);
    EXPECT_FALSE(window->Button("folder")->IsDisabled());

    window->chosenFolder = wxString::FromUTF8(Folder());
    window->folderChosen = true;
    Press(&DownloadWindow::OnFolderButton);
    StartDownload();
    ASSERT_TRUE(PumpUntil([&] { return window->ended == 1; }));
    EXPECT_TRUE(ReadFile(Folder() + "/big.bin") == content) << "the new folder's file is not the server's";
    EXPECT_TRUE(SameFile(ReadFile(small + "/big.bin"), content.substr(0, 1000)));  // left where it was
}

// Picture-only buttons are read out by the language's text for them, or
// by an English name where the document has none; the folder box by its own.
TEST_F(DownloadWindowGui, PictureButtonsAreNamedByTheLanguageTexts) {
    texts.AddText("T_CLOSE", wxString::FromUTF8("Schließen"));
    AddFiles(0);
    Open();
    EXPECT_EQ(SkinAccessible::GetName(window->Button("close")), wxString::FromUTF8("Schließen"));
    EXPECT_EQ(SkinAccessible::GetName(window->Button("minimize")), "Minimize");
    EXPECT_EQ(SkinAccessible::GetName(window->Button("download")), "download");  // its text
}

}  // namespace
