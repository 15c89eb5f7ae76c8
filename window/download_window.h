#pragma once

#include "config/box_caption.h"

#include "download/download_item.h"
#include "download/engine_options.h"
#include "download/run_notification.h"
#include "window/desktop_presence.h"
#include "window/download_window_helper.h"
#include "window/install_progress.h"
#include "window/streamed_install.h"
#include "window/workflow.h"

#include <wx/frame.h>
#include <wx/string.h>
#include <wx/timer.h>

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <vector>

class BaseInfo;
class FolderCheck;
class GameConfig;
class ImageButton;
class KeyNavigator;
class MultiLang;
class PostDownloadActions;
class ProgressView;
class RegularWindow;
class ResumerInfo;
class SeedReporter;
class SpeedMenu;
class WorkerControl;
class wxThreadEvent;
class wxWebViewEvent;

// The download window: it builds the skinned window, turns the person's
// buttons, the frame's close requests and the workers' events into Workflow
// events, and carries out the actions the workflow answers. The work itself
// lives in its helpers: DownloadWindowHelper (the controls), WorkerControl
// (the threads), DownloadPlan (the items), ProgressView (the labels),
// DesktopPresence (sleep block, notifications, dock icon), SpeedMenu,
// FolderCheck and PostDownloadActions. Everything here runs on the GUI
// thread; the workers reach it only through queued thread events carrying
// copies.
//
// Its own frame is created but never shown: it is the event handler for the
// button and thread events. What the person sees is the RegularWindow that
// the layout builder makes.
class DownloadWindow : public wxFrame {
public:
    // None is owned; all outlive the window.
    DownloadWindow(GameConfig* gameConfig, ResumerInfo* resumerInfo, MultiLang* texts, BaseInfo* baseInfo);
    ~DownloadWindow() override;

    // Builds the controls and binds the events; prepares a resume when the
    // resume record is valid.
    void Setup(int language);
    // Shows the frame once the banner has loaded (or failed to, or after
    // kBannerWaitMillis), centred, as the application's top window. The
    // wait runs in the toolkit's event loop, which the web engine needs.
    void Begin();

    // Button handlers (bound to the layout builder's buttons by BuildControls).
    void OnMinimizeButton(wxCommandEvent& event);
    void OnCloseButton(wxCommandEvent& event);
    void OnDownloadButton(wxCommandEvent& event);
    void OnPauseButton(wxCommandEvent& event);
    void OnResumeButton(wxCommandEvent& event);
    void OnFolderButton(wxCommandEvent& event);

    // The download speed limit in bytes per second, 0 for none: remembered
    // in the work folder and followed at once by a download under way.
    // Setup starts from the remembered one; the command line and the
    // window's menu change it.
    void SetMaxSpeed(uint64_t bytesPerSecond);
    // What downloads and extractions start with (the speed limit aside,
    // which SetMaxSpeed keeps). Before Begin.
    void SetEngineOptions(const EngineOptions& options) { engineOptions = options; }
    uint64_t GetMaxSpeed() const { return maxSpeed; }

    // How long Begin waits for the banner before it shows the frame anyway.
    static constexpr int kBannerWaitMillis = 10000;
    // How long the window says the game is installed before it starts the
    // installer and closes.
    static constexpr int kInstalledShownMillis = 2500;
    // Folder texts longer than this are shown shortened.
    static constexpr size_t kMaxShownFolder = 55;

    // Readers for tests and tools.
    const Workflow::State& GetState() const { return workflow.Get(); }
    Workflow::Phase GetPhase() const { return workflow.GetPhase(); }
    bool IsPaused() const { return workflow.IsPaused(); }
    // A recorded download is prepared and waits for Resume.
    bool IsWaiting() const { return workflow.IsWaiting(); }
    bool IsPreparing() const { return workflow.GetPhase() == Workflow::Phase::Preparing; }
    bool AnyWorkerRunning() const;
    RegularWindow* GetFrame() const { return controls.frame; }
    const wxString& GetFolder() const { return folder; }
    uint64_t GetBytesToFetch() const { return bytesToFetch; }
    const DownloadItemList& GetItems() const { return items; }
    // What the rate label shows ("" without the label).
    wxString GetRateText() const;

protected:
    // Seams around what ends or blocks the process, so a test can drive the
    // workflow in-process. The defaults: a modal wxMessageBox without a
    // parent; the folder dialog; the log flushed and _exit(0).
    // labels, when given for a Yes/No/Cancel question, name its three
    // buttons; the answer is still wxYES, wxNO or wxCANCEL.
    virtual int ShowMessage(const wxString& text, const wxString& caption, int style,
                            const std::vector<wxString>& labels = {});
    virtual bool ChooseFolder(wxString& chosen);
    virtual void EndProcess();

private:
    // The layout builder's controls, with the window's handlers bound to
    // the buttons; the folder is chosen first (the recorded one when
    // resuming).
    void BuildControls(bool resuming, uint64_t downloadedSum);

    // The workflow: an event in, the answered action carried out. cause:
    // the notification the event stands for, if any.
    void Dispatch(Workflow::Event event, const RunNotification* cause = nullptr);
    void Carry(Workflow::Action action, Workflow::Event event, const RunNotification* cause);
    // Replays the completions that waited for the stop question's answer.
    void ReplayDeferred();
    // While stopping: ends once no worker is left and no message is open.
    void CheckWorkersEnded();
    // A message box that counts as open while its nested loop runs, so the
    // end of a stop waits until it is answered.
    int Tell(const wxString& text, const wxString& caption, int style, const std::vector<wxString>& labels = {});

    void PrepareItems();
    void OnSizes(const SizesKnown& sizes);
    void ContinueResume();
    void StartDownload();
    void AskStop();
    void FailAndStop(const DownloadFailed& failure);
    // cause: the end of the download, when the extraction follows it.
    void StartExtraction(const RunNotification* cause);
    void FinishRun();
    void OnInstalledTimer(wxTimerEvent& event);
    void RunTargetsOnce();
    // Extraction ended with failures: tell, log, start nothing; the window
    // offers to try again.
    void FailExtraction(const ExtractionFailed& failure);
    void StartFailed(const wxString& what);
    void EndWith(Workflow::Action action);
    wxString LauncherName() const;
    void RemoveLauncher();
    void ShowPaused();

    void UpdateButtons();
    // Keyboard use: the focus order, Enter and Space, Escape.
    void SetUpKeys();
    // The desktop (sleep block, notification, dock progress) follows the
    // state after each event; figures when the event brought some, and the
    // notification the event stands for (a failure's key and detail).
    void TellDesktop(std::optional<DesktopPresence::Figures> figures, const RunNotification* cause = nullptr);
    // Counts the figures of the download, or with extraction of the
    // extraction, into the whole install, which the gauge then shows, and
    // answers what the dock shows. Called before the figures are drawn.
    DesktopPresence::Figures Counted(const TransferFigures& figures, bool extraction = false);
    void LockFolderChoice();
    void UnlockFolderChoice();
    // The labels and the gauge for where the run stands; while paused they
    // say so instead of a rate and a time left that stand still.
    void ShowFigures(const TransferFigures& figures);
    void ShowExtraction(const wxString& label, const TransferFigures& figures);
    void ShowFrame();

    void OnFrameClose(wxCloseEvent& event);
    // The workers' notifications; the seed reporter follows each of them
    // first.
    void OnNotification(wxThreadEvent& event);
    bool Stopping() const;
    // A file starts, goes on, pauses or is done.
    void OnFileState(const TransferFigures& figures);
    void On(const DownloadProgress& progressed);
    void On(const DownloadHeld& held);
    void On(const Reconnecting& reconnecting);
    void On(const DownloadFailed& failure);
    void On(const DownloadStopped& stopped);
    void On(const DownloadDone& done);
    void OnExtractionMoved(const wxString& label, const TransferFigures& figures);
    // An end of the extraction beside the download while the download still
    // runs: kept for the download's end (true), else false.
    bool EndedBesideDownload(const RunNotification& end);
    // Takes an extraction's end that was kept.
    void OnEnded(const RunNotification& end);
    void On(const ExtractionStopped& stopped);
    void On(const ExtractionDone& done);
    void On(const ExtractionFailed& failure);
    void OnBannerDone(wxWebViewEvent& event);
    void OnBannerTimer(wxTimerEvent& event);

    // The end of the process, once the queued seed reports have gone out or
    // SeedReporter::kFinishLimit has passed; the window is hidden meanwhile.
    void EndAfterReports();
    void OnEndTimer(wxTimerEvent& event);
    void EndNow();

    wxString Text(const wxString& key) const;
    wxString Caption(BoxCaption::Kind kind) const;
    wxString SettingsPath() const;

    GameConfig* gameConfig;
    ResumerInfo* resumerInfo;
    MultiLang* texts;
    BaseInfo* baseInfo;
    Workflow workflow;
    uint64_t bytesToFetch = 0;
    // What extracting the archives on disk will write, as far as known.
    uint64_t extractionNeed = 0;
    // What deleting used-up volumes frees while the download runs.
    uint64_t freedOnTheWay = 0;
    wxString folder;
    int language = 0;
    std::shared_ptr<DownloadWindowHelper> builder;
    std::unique_ptr<SeedReporter> seedReporter;
    std::unique_ptr<ProgressView> progress;
    std::unique_ptr<SpeedMenu> speedMenu;
    std::unique_ptr<FolderCheck> folderCheck;
    std::unique_ptr<PostDownloadActions> post;
    std::unique_ptr<DesktopPresence> presence;
    std::unique_ptr<KeyNavigator> keys;
    // Last: its destructor stops and joins the workers before the rest goes.
    std::unique_ptr<WorkerControl> workers;

    // Null where the description lacks the control; the frame owns them.
    DownloadWindowHelper::Controls controls;
    wxString defaultFolder;

    DownloadItemList items;
    // Completions that arrived while the stop question was open.
    std::vector<std::pair<Workflow::Event, std::optional<RunNotification>>> deferred;
    // Message boxes open right now (their nested loops run our events).
    int openMessages = 0;
    // How the last extraction failed, until the next one starts.
    std::optional<ExtractionFailed> extractionFailure;
    // The extraction beside the download.
    StreamedInstall streamed;
    // Its last figures while the download runs, shown once it is over.
    std::optional<std::pair<wxString, TransferFigures>> extractionSeen;
    // The download waits for the extraction beside it, until its next file:
    // the labels show the extraction meanwhile.
    bool labelsOnExtraction = false;
    // Both counted as one job, for the gauge and the dock.
    InstallProgress installProgress;

    // Resuming at start-up: the frame must be shown and the items prepared
    // before the disk check.
    bool frameShown = false;
    bool itemsPrepared = false;
    bool resumeContinued = false;
    uint64_t downloadedAtStart = 0;
    wxTimer bannerTimer;
    int bannerLoadsEnded = 0;
    // Ending: waiting for the seed reports.
    static constexpr int kEndPollMillis = 50;
    bool ending = false;
    std::chrono::steady_clock::time_point endDeadline;
    wxTimer endTimer;
    // The moment the installed game is shown; the targets start once.
    wxTimer installedTimer;
    bool targetsDue = false;  // a clean finish: the targets are to start
    bool targetsRun = false;

    uint64_t maxSpeed = 0;
    EngineOptions engineOptions;
};
