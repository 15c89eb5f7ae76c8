#pragma once

#include "download/download_item.h"

#include <wx/frame.h>
#include <wx/string.h>
#include <wx/thread.h>
#include <wx/timer.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <thread>
#include <vector>

class ColorGage;
class DownloadThread;
class DownloadWindowHelper;
class GameConfig;
class ImageButton;
class ImageLabel;
class RegularWindow;
class ResumerInfo;
class SeedReporter;
class Status;
class TaskbarGage;
class UncompressThread;
class wxGenericHyperlinkCtrl;
class wxTextCtrl;
class wxContextMenuEvent;
class wxThreadEvent;
class wxWebView;
class wxWebViewEvent;
struct ResumeEntry;
struct Window;

// The controller of the whole download workflow: it builds the skinned
// window, reacts to the user's buttons, the frame's close requests and the
// workers' status events, keeps the workflow state, records the resume
// state when the user stops, and ends the process when the work is done.
// Everything here runs on the GUI thread; the workers reach it only through
// queued thread events carrying Status copies.
//
// Its own frame is created but never shown: it is the event handler for
// the button and thread events. What the user sees is the RegularWindow
// that the layout builder makes.
class DownloadWindow : public wxFrame {
public:
    enum WindowState {
        Idle = 0,
        Downloading = 1,
        Paused = 2,
        Resumed = 5,
        StopKeep = 6,
        StopDiscard = 7,
        StopForced = 8,
        Downloaded = 9,
        Extracting = 10,
        Finished = 11,
        Exiting = 12,
    };

    // Neither is owned; both outlive the window.
    DownloadWindow(GameConfig* gameConfig, ResumerInfo* resumerInfo);
    ~DownloadWindow() override;

    // Builds the controls and binds the events; prepares a resume when the
    // resume record is valid.
    void Setup(int language);
    // Shows the frame once the banner has loaded (or failed to, or after
    // kBannerWaitMillis), centred, as the application's top window. The
    // wait runs in the toolkit's event loop, which the web engine needs.
    void Begin();

    // Button handlers (bound by the layout builder).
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
    uint64_t GetMaxSpeed() const { return maxSpeed; }
    // The choices of the menu that a right click on the window opens, in
    // bytes per second; 0 is "Unlimited".
    static const std::vector<uint64_t>& SpeedChoices();

    // The end of the "..." form of a long folder: head up to the count-th
    // separator, "...", tail from the count-th separator from the end.
    static wxString ShortenPath(const wxString& path, wxUniChar separator, int count);
    // The folder offered when there is no resume record: "download" in the
    // user's home folder.
    static wxString DefaultFolder();

    // How long Begin waits for the banner before it shows the frame anyway.
    static constexpr int kBannerWaitMillis = 10000;
    // Folder texts longer than this are shown shortened.
    static constexpr size_t kMaxShownFolder = 55;

    // Readers for tests and tools.
    WindowState GetState() const { return state; }
    RegularWindow* GetFrame() const { return frame; }
    const wxString& GetFolder() const { return folder; }
    bool IsPendingStart() const { return pendingStart; }
    bool IsPreparing() const { return preparing; }
    uint64_t GetBytesToFetch() const { return bytesToFetch; }
    const DownloadItemList& GetItems() const { return items; }
    // What the rate label shows ("" without the label).
    wxString GetRateText() const;

protected:
    // Seams around what ends or blocks the process, so a test can drive the
    // workflow in-process. The defaults: a modal wxMessageBox without a
    // parent; the folder dialog; the log flushed and _exit(0).
    virtual int ShowMessage(const wxString& text, const wxString& caption, int style);
    virtual bool ChooseFolder(wxString& chosen);
    virtual void EndProcess();

private:
    friend class DownloadWindowHelper;

    void BuildControls(const Window& description, bool resuming, uint64_t downloadedSum);
    void PrepareItems(std::vector<ResumeEntry>& entries, std::function<void()> then);
    void OnItemsPrepared(std::vector<double> sizes);
    void StartDownload(bool pendingOnly);
    void LockFolderChoice();
    bool CheckFolder(bool full);
    bool FindExistingFiles(std::vector<wxString>& existing) const;
    bool CheckDiskSpace();
    void RequestStop(bool force);
    void Finish();
    void ShowStatus(const Status& status);
    void ShowFrame();
    void ContinueResume();
    void FailUnexpected();
    // Extraction ended with failures: tell, log, start nothing, end.
    void FailExtraction(const Status& status);

    void OnFrameClose(wxCloseEvent& event);
    void HandleClose();
    void OnStatus(wxThreadEvent& event);
    void OnDownloadComplete(wxThreadEvent& event);
    void OnUncompressComplete(wxThreadEvent& event);
    void OnBannerDone(wxWebViewEvent& event);
    void OnContextMenu(wxContextMenuEvent& event);
    void OnSpeedChoice(wxCommandEvent& event);
    void ShowSpeedMenu();
    // The rate label for a speed, with the limit while there is one; it
    // keeps its right edge when the text grows.
    void ShowRate(uint64_t speed);
    void OnBannerTimer(wxTimerEvent& event);

    // Post-download actions.
    void RunTargets();
    void SaveResumeState(const wxString& path);
    bool MakeShortcut(const wxString& name);
    void DeleteDownloadedFiles();
    void DeleteResumeRecord();
    // The end of the process, once the queued seed reports have gone out or
    // SeedReporter::kFinishLimit has passed; the window is hidden meanwhile.
    void EndAfterReports();
    void OnEndTimer(wxTimerEvent& event);
    void EndNow();

    // True when a worker is paused afterwards.
    bool PauseWorkers();
    void ResumeWorkers();
    void StopWorkers();
    void SwitchButton(ImageButton* hide, ImageButton* show);
    void SetProgress(uint64_t completed, uint64_t total);
    wxString Text(const wxString& key) const;
    // The text for the key, or the fallback when the document lacks it.
    wxString TextOr(const wxString& key, const wxString& fallback) const;

    WindowState state = Idle;
    uint64_t bytesToFetch = 0;
    wxString folder;
    bool pendingStart = false;
    int language = 0;
    GameConfig* gameConfig;
    ResumerInfo* resumerInfo;
    std::shared_ptr<DownloadWindowHelper> builder;
    std::shared_ptr<TaskbarGage> taskbar;
    std::unique_ptr<SeedReporter> seedReporter;

    RegularWindow* frame = nullptr;
    ImageLabel* logo = nullptr;
    ImageButton* minimizeButton = nullptr;
    ImageButton* closeButton = nullptr;
    wxWebView* webView = nullptr;
    ColorGage* progressGauge = nullptr;
    wxString progressTemplate;
    wxTextCtrl* folderText = nullptr;
    wxString defaultFolder;
    ImageLabel* fileLabel = nullptr;
    ImageLabel* rateLabel = nullptr;
    wxString rateTemplate;
    ImageLabel* remainingLabel = nullptr;
    wxString timeTemplate;
    ImageButton* folderButton = nullptr;
    ImageButton* downloadButton = nullptr;
    ImageButton* pauseButton = nullptr;
    ImageButton* resumeButton = nullptr;
    wxGenericHyperlinkCtrl* forumLink = nullptr;
    wxGenericHyperlinkCtrl* registerLink = nullptr;

    DownloadItemList items;
    DownloadThread* downloadThread = nullptr;
    UncompressThread* uncompressThread = nullptr;
    wxCriticalSection lock;

    // The sizes are asked on a worker thread; its answer comes back as a
    // CallAfter on the GUI thread, which then runs `afterPrepare`.
    std::thread sizeWorker;
    std::atomic<bool> cancelSizes{false};
    bool preparing = false;
    std::vector<ResumeEntry>* preparingEntries = nullptr;
    std::function<void()> afterPrepare;

    // Resuming at start-up: the frame must be shown and the items prepared
    // before the disk check.
    bool resuming = false;
    bool frameShown = false;
    bool itemsPrepared = false;
    bool resumeContinued = false;
    uint64_t downloadedAtStart = 0;
    wxTimer bannerTimer;
    // Ending: waiting for the seed reports.
    static constexpr int kEndPollMillis = 50;
    bool ending = false;
    std::chrono::steady_clock::time_point endDeadline;
    wxTimer endTimer;
    int bannerLoadsEnded = 0;

    uint64_t maxSpeed = 0;
    // Menu ids of SpeedChoices, in order, then one for a limit that is none
    // of them (from the command line).
    int firstSpeedId = wxID_NONE;
    uint64_t lastSpeed = 0;
    bool rateShown = false;
    int rateRightEdge = 0;
};
