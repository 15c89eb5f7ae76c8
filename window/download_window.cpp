#include "window/download_window.h"

#include "config/box_caption.h"
#include "config/control_description.h"
#include "config/game_config.h"
#include "config/multi_lang.h"
#include "config/player_settings.h"
#include "config/resume_entry.h"
#include "config/resumer_info.h"
#include "config/speed_text.h"
#include "config/window.h"
#include "core/app_services.h"
#include "core/base_info.h"
#include "download/download_plan.h"
#include "download/overloaded.h"
#include "download/run_events.h"
#include "download/uncompress_thread.h"
#include "log/logger.h"
#include "platform/web_view_menu.h"
#include "seed/seed_reporter.h"
#include "widgets/desktop_window.h"
#include "widgets/image_button.h"
#include "widgets/key_navigator.h"
#include "widgets/regular_window.h"
#include "widgets/skin_link.h"
#include "window/desktop_presence.h"
#include "window/download_window_helper.h"
#include "window/failure_text.h"
#include "window/folder_check.h"
#include "window/message_styles.h"
#include "window/post_download_actions.h"
#include "window/progress_view.h"
#include "window/speed_menu.h"
#include "window/worker_control.h"

#include <wx/accel.h>
#include <wx/app.h>
#include <wx/dirdlg.h>
#include <wx/filefn.h>
#include <wx/filename.h>
#include <wx/msgdlg.h>
#include <wx/textctrl.h>
#include <wx/webview.h>

#include <cstdio>
#include <unistd.h>

using Phase = Workflow::Phase;
using Event = Workflow::Event;
using Action = Workflow::Action;

namespace {

const char kStartFailedText[] =
    "The downloader could not start its %s worker: the system has no room for another thread.\n"
    "Please close other programs and press the button again.";

}  // namespace

DownloadWindow::DownloadWindow(GameConfig* gameConfig_, ResumerInfo* resumerInfo_, MultiLang* texts_,
                               BaseInfo* baseInfo_)
    : wxFrame(nullptr, wxID_ANY, wxString(), wxDefaultPosition, wxDefaultSize, wxDEFAULT_FRAME_STYLE, "frame"),
      gameConfig(gameConfig_),
      resumerInfo(resumerInfo_),
      texts(texts_),
      baseInfo(baseInfo_),
      builder(std::make_shared<DownloadWindowHelper>(&gameConfig_->GetWindow(), texts_)),
      seedReporter(std::make_unique<SeedReporter>(gameConfig_)),
      progress(std::make_unique<ProgressView>(texts_)),
      speedMenu(std::make_unique<SpeedMenu>(
          texts_, [this]() { return maxSpeed; }, [this](uint64_t speed) { SetMaxSpeed(speed); })),
      folderCheck(std::make_unique<FolderCheck>(
          texts_, resumerInfo_,
          [this](const wxString& text, const wxString& caption, int style) { return Tell(text, caption, style); })),
      post(std::make_unique<PostDownloadActions>(gameConfig_, resumerInfo_, baseInfo_->ResumeRecordPath())),
      presence(std::make_unique<DesktopPresence>(texts_)),
      keys(std::make_unique<KeyNavigator>()),
      workers(std::make_unique<WorkerControl>(this)),
      defaultFolder(FolderCheck::DefaultFolder()),
      bannerTimer(this),
      endTimer(this),
      installedTimer(this) {
    Bind(wxEVT_TIMER, &DownloadWindow::OnInstalledTimer, this, installedTimer.GetId());
}

DownloadWindow::~DownloadWindow() {
    bannerTimer.Stop();
    endTimer.Stop();
    installedTimer.Stop();
    // No worker may outlive the window it posts to.
    workers.reset();
    if (controls.frame) {
        controls.frame->Unbind(wxEVT_CLOSE_WINDOW, &DownloadWindow::OnFrameClose, this);
        controls.frame->Destroy();
    }
}

wxString DownloadWindow::Text(const wxString& key) const { return texts->GetText(key); }

wxString DownloadWindow::Caption(BoxCaption::Kind kind) const { return BoxCaption::Of(*texts, kind); }

wxString DownloadWindow::SettingsPath() const { return baseInfo->GetWorkFolder() + PlayerSettings::kFileName; }

int DownloadWindow::ShowMessage(const wxString& text, const wxString& caption, int style,
                                const std::vector<wxString>& labels) {
    if (labels.size() != 3 || (style & (wxYES_NO | wxCANCEL)) != (wxYES_NO | wxCANCEL))
        return wxMessageBox(text, caption, style, nullptr);
    wxMessageDialog dialog(nullptr, text, caption, style);
    dialog.SetYesNoCancelLabels(labels[0], labels[1], labels[2]);
    switch (dialog.ShowModal()) {
        case wxID_YES: return wxYES;
        case wxID_NO: return wxNO;
        default: return wxCANCEL;
    }
}

bool DownloadWindow::ChooseFolder(wxString& chosen) {
    // Opens at the folder the download would use now, or at its nearest
    // existing parent when it is not made yet. Without wxDD_DIR_MUST_EXIST
    // the picker offers to create a folder; the checks after the choice
    // make and test it as for a typed one.
    wxString start = folder;
    while (!start.empty() && !wxDirExists(start)) {
        const wxString parent = wxPathOnly(start);
        start = parent == start ? wxString() : parent;
    }
    wxDirDialog dialog(controls.frame, wxDirSelectorPromptStr, start, wxDD_DEFAULT_STYLE, wxDefaultPosition,
                       wxDefaultSize, "wxDirCtrl");
    if (dialog.ShowModal() != wxID_OK) return false;
    chosen = dialog.GetPath();
    return true;
}

void DownloadWindow::EndProcess() {
    // No clean-up and no destructors: the toolkit is in the middle of a
    // close. The workers were joined before; the log is flushed per line.
    std::fflush(nullptr);
    ::_exit(0);
}

int DownloadWindow::Tell(const wxString& text, const wxString& caption, int style,
                         const std::vector<wxString>& labels) {
    ++openMessages;
    const int answer = ShowMessage(text, caption, style, labels);
    --openMessages;
    // A worker may have ended while the box was open.
    if (openMessages == 0 && workflow.GetPhase() == Phase::Stopping) CallAfter(&DownloadWindow::CheckWorkersEnded);
    return answer;
}

bool DownloadWindow::AnyWorkerRunning() const { return workers->AnyRunning(); }

void DownloadWindow::Setup(int language_) {
    language = language_;
    const bool resuming = resumerInfo->IsValid();

    int64_t configured = 0;
    for (const FileInfo& file : gameConfig->GetFiles()) configured += DownloadPlan::ParseListedSize(file.hash);
    bytesToFetch = static_cast<uint64_t>(configured);

    int64_t downloadedSum = 0;
    if (resuming) {
        for (const ResumeEntry& entry : resumerInfo->GetEntries()) downloadedSum += entry.downloadedSize;
    }
    downloadedAtStart = static_cast<uint64_t>(downloadedSum);

    BuildControls(resuming, downloadedAtStart);
    maxSpeed = PlayerSettings::Load(SettingsPath()).GetMaxSpeed();

    Bind(wxEVT_THREAD, &DownloadWindow::OnNotification, this, RunEvents::Id());

    if (resuming) {
        AppServices::GetLogger()->DebugLog("Resume record taken up : " + folder);
        resumerInfo->SetDownloadDir(folder);
        workflow.BeginResume();
        PrepareItems();
    }

    seedReporter->Setup();

    controls.frame->Bind(wxEVT_CLOSE_WINDOW, &DownloadWindow::OnFrameClose, this);

    // Alt+F4 is swallowed here; the window manager's own close request
    // still reaches OnFrameClose.
    const int swallowId = wxWindow::NewControlId();
    wxAcceleratorEntry altF4(wxACCEL_ALT, WXK_F4, swallowId);
    controls.frame->SetAcceleratorTable(wxAcceleratorTable(1, &altF4));
    controls.frame->Bind(wxEVT_MENU, [](wxCommandEvent&) {}, swallowId);

    // A right click anywhere on the window opens the speed limit menu; the
    // banner's engine is asked for its own.
    speedMenu->Attach(controls.frame);
    if (controls.webView)
        WebViewMenu::Replace(controls.webView, [this]() { CallAfter([this]() { speedMenu->Show(); }); });

    SetUpKeys();
    presence->Init(controls.frame);
    UpdateButtons();
}

void DownloadWindow::SetUpKeys() {
    // Every key does what the matching click does. Escape is the close
    // button: the stop question while work runs.
    keys->Attach(controls.frame);
    for (ImageButton* button : {controls.minimizeButton, controls.closeButton, controls.downloadButton,
                                controls.resumeButton, controls.pauseButton, controls.folderButton}) {
        if (button) keys->Add(button, [button]() { button->Click(); });
    }
    for (SkinLink* link : {controls.forumLink, controls.registerLink}) {
        if (link) keys->Add(link, [link]() { link->CallAfter(&SkinLink::Activate); });
    }
    if (controls.closeButton) keys->SetEscapeAction([this]() { controls.closeButton->Click(); });
}

void DownloadWindow::BuildControls(bool resumingNow, uint64_t downloadedSum) {
    if (controls.frame) return;
    folder = resumingNow ? resumerInfo->GetDownloadDir() : defaultFolder;
    controls = builder->Build(this, bytesToFetch, downloadedSum, folder);

    // The window binds its own handlers to the buttons' clicks.
    const std::pair<ImageButton*, void (DownloadWindow::*)(wxCommandEvent&)> handlers[] = {
        {controls.minimizeButton, &DownloadWindow::OnMinimizeButton},
        {controls.closeButton, &DownloadWindow::OnCloseButton},
        {controls.downloadButton, &DownloadWindow::OnDownloadButton},
        {controls.resumeButton, &DownloadWindow::OnResumeButton},
        {controls.pauseButton, &DownloadWindow::OnPauseButton},
        {controls.folderButton, &DownloadWindow::OnFolderButton},
    };
    for (const auto& [button, handler] : handlers) {
        if (button) Bind(wxEVT_BUTTON, handler, this, button->GetId());
    }

    ProgressView::Controls shown;
    shown.fileLabel = controls.fileLabel;
    shown.rateLabel = controls.rateLabel;
    shown.remainingLabel = controls.remainingLabel;
    shown.gauge = controls.progressGauge;
    shown.rateTemplate = controls.rateTemplate;
    shown.timeTemplate = controls.timeTemplate;
    shown.progressTemplate = controls.progressTemplate;
    shown.rateRightEdge = controls.rateRightEdge;
    progress->SetControls(shown);

    if (resumingNow) {
        if (controls.downloadButton) controls.downloadButton->Hide();
        LockFolderChoice();
    } else if (controls.resumeButton) {
        controls.resumeButton->Hide();
    }
}

void DownloadWindow::Begin() {
    if (!controls.webView) {
        ShowFrame();
        return;
    }
    // WebKit loads on this thread's event loop: wait for its answer there,
    // never in a loop of our own, with a limit for a banner that hangs.
    controls.webView->Bind(wxEVT_WEBVIEW_LOADED, &DownloadWindow::OnBannerDone, this);
    controls.webView->Bind(wxEVT_WEBVIEW_ERROR, &DownloadWindow::OnBannerDone, this);
    Bind(wxEVT_TIMER, &DownloadWindow::OnBannerTimer, this, bannerTimer.GetId());
    bannerTimer.StartOnce(kBannerWaitMillis);
}

void DownloadWindow::OnBannerDone(wxWebViewEvent& event) {
    event.Skip();
    // WebKitGTK first reports the initial blank page, then the banner (an
    // address: loaded or failed; a page of text: a second blank-page load).
    ++bannerLoadsEnded;
    const ControlDescription* banner = builder->FindControl("webview");
    const bool address = banner && DownloadWindowHelper::IsWebAddress(banner->text);
    if (address ? event.GetURL() == "about:blank" : bannerLoadsEnded < 2) return;
    ShowFrame();
}

void DownloadWindow::OnBannerTimer(wxTimerEvent&) { ShowFrame(); }

void DownloadWindow::ShowFrame() {
    if (frameShown) return;
    frameShown = true;
    bannerTimer.Stop();
    DesktopWindow::Centre(controls.frame);
    controls.frame->Show();
    if (wxTheApp) wxTheApp->SetTopWindow(controls.frame);
    // The keyboard starts on the download (or resume) button.
    for (ImageButton* button : {controls.downloadButton, controls.resumeButton, controls.pauseButton}) {
        if (button && button->IsShown()) {
            button->SetFocus();
            break;
        }
    }
    ContinueResume();
}

// ---------------------------------------------------------------------------
// The workflow

void DownloadWindow::Dispatch(Event event, const RunNotification* cause) {
    const Phase before = workflow.GetPhase();
    const Action action = workflow.Handle(event);
    if (action != Action::None || workflow.GetPhase() != before) {
        AppServices::GetLogger()->DebugLog(wxString::Format("Workflow : %s in %s -> %s, %s", Workflow::Name(event),
                                                            Workflow::Name(before),
                                                            Workflow::Name(workflow.GetPhase()),
                                                            Workflow::Name(action)));
    }
    // The desktop learns of the new state before its action runs: a message
    // box may hold the action a long time, and a person away is to hear of
    // the failure it tells.
    TellDesktop(std::nullopt, cause);
    // The buttons follow first: a box the action opens has none behind it
    // that no longer applies (no pause behind a failure).
    UpdateButtons();
    Carry(action, event, cause);
    UpdateButtons();
    // The question was answered with Cancel (paused or not): what waited
    // for the answer goes on now.
    const Phase now = workflow.GetPhase();
    if (!deferred.empty() && !workflow.IsAsking() && (now == Phase::Downloading || now == Phase::Extracting))
        ReplayDeferred();
}

void DownloadWindow::Carry(Action action, Event event, const RunNotification* cause) {
    switch (action) {
        case Action::None: break;
        case Action::PrepareItems: PrepareItems(); break;
        case Action::StartDownload: StartDownload(); break;
        case Action::PauseWorkers:
            workers->Pause();
            ShowPaused();
            break;
        case Action::ResumeWorkers: workers->Resume(); break;
        case Action::AskStop: AskStop(); break;
        case Action::StopWorkers:
            // Deleting the download deletes what was extracted beside it.
            if (workflow.Get().stop == Workflow::StopKind::Discard) workers->DiscardExtraction();
            workers->RequestStop();
            progress->ShowState(texts->GetTextOr("S_STOPPING", wxString::FromUTF8("Stopping…")));
            CheckWorkersEnded();
            break;
        case Action::Defer:
            deferred.emplace_back(event, cause ? std::optional<RunNotification>(*cause) : std::nullopt);
            break;
        case Action::FailAndStop: {
            const DownloadFailed* failure = cause ? std::get_if<DownloadFailed>(cause) : nullptr;
            FailAndStop(failure ? *failure : DownloadFailed());
            break;
        }
        case Action::StartExtraction: StartExtraction(cause); break;
        case Action::RunTargets: FinishRun(); break;
        // A failed run is kept like a stopped one, the record and the
        // launcher that continues it; the window stays to try again.
        case Action::KeepForRetry: post->SaveResumeState(items, LauncherName()); break;
        case Action::TellExtractionFailed: FailExtraction(extractionFailure.value_or(ExtractionFailed())); break;
        case Action::EndQuit:
        case Action::EndKeep:
        case Action::EndDiscard:
        case Action::EndDone: EndWith(action); break;
    }
}

void DownloadWindow::ReplayDeferred() {
    std::vector<std::pair<Event, std::optional<RunNotification>>> waiting;
    waiting.swap(deferred);
    for (const auto& [event, cause] : waiting) Dispatch(event, cause ? &*cause : nullptr);
}

void DownloadWindow::CheckWorkersEnded() {
    if (workflow.GetPhase() != Phase::Stopping || openMessages > 0 || workers->AnyRunning()) return;
    Dispatch(Event::WorkersEnded);
}

void DownloadWindow::AskStop() {
    // The transfer or extraction holds still while the question is open, so
    // nothing finishes behind it.
    workers->Pause();
    // The buttons say what they do: Yes keeps the files for later, No
    // deletes them.
    const std::vector<wxString> labels = {texts->GetTextOr("S_STOP_KEEP", "&Keep files"),
                                          texts->GetTextOr("S_STOP_DELETE", "&Delete files"),
                                          texts->GetTextOr("S_STOP_CANCEL", "&Cancel")};
    const int answer = Tell(Text("S_ARE_YOU_SURE_MESSAGE"), Caption(BoxCaption::Kind::Stop), MessageStyles::kAskWarning, labels);
    if (answer == wxYES) Dispatch(Event::AnswerKeep);
    else if (answer == wxNO) Dispatch(Event::AnswerDiscard);
    else Dispatch(Event::AnswerCancel);
}

void DownloadWindow::EndWith(Action action) {
    switch (action) {
        case Action::EndQuit:
            if (controls.webView) {
                controls.webView->Destroy();
                controls.webView = nullptr;
            }
            break;
        case Action::EndKeep:
            post->SaveResumeState(items, LauncherName());
            Tell(Text("S_ARE_YOU_SURE_MESSAGE_YES"), Caption(BoxCaption::Kind::ShortcutCreated), MessageStyles::kInformation);
            break;
        case Action::EndDiscard:
            post->DeleteResumeRecord();
            post->DeleteDownloadedFiles();
            RemoveLauncher();
            break;
        case Action::EndDone:
            installedTimer.Stop();
            RunTargetsOnce();
            post->DeleteResumeRecord();
            RemoveLauncher();
            break;
        default: break;
    }
    EndAfterReports();
}

void DownloadWindow::ShowPaused() {
    // The time left is hidden (ShowState) and the rate reads 0 until the
    // transfer moves again.
    progress->ShowState(texts->GetTextOr("S_PAUSED", "Paused"));
    progress->ShowNoTransfer(maxSpeed);
}

wxString DownloadWindow::LauncherName() const {
    // The description's "resumer_name" text, taken as it stands; without
    // that control there is no launcher.
    const ControlDescription* name = builder->FindControl("resumer_name");
    return name ? name->text : wxString();
}

void DownloadWindow::RemoveLauncher() {
    // Nothing is left to resume: a launcher from an earlier stop would only
    // start the download again.
    const wxString name = LauncherName();
    if (!name.empty()) post->RemoveShortcut(name);
}

void DownloadWindow::StartFailed(const wxString& what) {
    const wxString text = wxString::Format(kStartFailedText, what);
    AppServices::GetLogger()->ErrorLog(wxString::Format("Fail to start the %s worker", what));
    Tell(text, Caption(BoxCaption::Kind::Error), MessageStyles::kError);
}

// ---------------------------------------------------------------------------
// Preparing and downloading

void DownloadWindow::PrepareItems() {
    std::vector<wxString> urls, paths;
    std::vector<std::vector<wxString>> mirrors;
    for (const ResumeEntry& entry : resumerInfo->GetEntries()) {
        urls.push_back(entry.url);
        paths.push_back(entry.localPath);
        mirrors.push_back(entry.mirrors);
    }
    // One HEAD per file, asked off the GUI thread; the answer comes back as
    // the size worker's last event, so the window keeps painting meanwhile.
    // The archives' directories (on disk, else read by range from the
    // server) tell what the extraction will write too.
    if (!workers->StartSizes(urls, gameConfig->UncompressTargets(resumerInfo->GetDownloadDir()), paths,
                             std::move(mirrors))) {
        StartFailed("size");
        Dispatch(Event::StartFailed);
    }
}

void DownloadWindow::OnSizes(const SizesKnown& sizes) {
    workers->Ended(WorkerControl::Kind::Sizes);
    if (workflow.GetPhase() != Phase::Preparing) {
        CheckWorkersEnded();
        return;
    }
    DownloadPlan plan(resumerInfo->GetEntries(), sizes.sizes);
    items = plan.Items();
    bytesToFetch = plan.BytesToFetch();
    {
        // Volumes an earlier run extracted and deleted are not fetched again.
        std::vector<wxString> urls, paths;
        for (const ResumeEntry& entry : resumerInfo->GetEntries()) {
            urls.push_back(entry.url);
            paths.push_back(entry.localPath);
        }
        streamed.Prepare(gameConfig->UncompressTargets(resumerInfo->GetDownloadDir()), paths, urls, sizes.sizes,
                         sizes.usedUp, items);
        freedOnTheWay = streamed.FreedOnTheWay(items, sizes.largestEntry, sizes.extractionBytes);
    }
    extractionNeed = sizes.extractionBytes;
    if (!plan.Unknown().empty()) {
        const wxString text = FailureText::For(texts, "E_UNEXPECTED", wxString());
        AppServices::GetLogger()->ErrorLog(FailureText::OneLine(text));
        Tell(text, Caption(BoxCaption::Kind::Error), MessageStyles::kError);
        Dispatch(Event::SizesFailed);
        return;
    }
    if (workflow.Get().resuming) {
        itemsPrepared = true;
        TellDesktop(DesktopPresence::Figures{downloadedAtStart, bytesToFetch});
        ContinueResume();
        return;
    }
    // Short of room the window stays: another folder may have it.
    if (!folderCheck->HasRoom(folder, bytesToFetch, extractionNeed, freedOnTheWay)) {
        Dispatch(Event::NoRoom);
        return;
    }
    Dispatch(Event::SizesKnown);
}

void DownloadWindow::ContinueResume() {
    if (!frameShown || !itemsPrepared || resumeContinued) return;
    resumeContinued = true;
    if (workflow.GetPhase() != Phase::Preparing) return;
    if (folderCheck->HasRoom(folder, bytesToFetch, extractionNeed, freedOnTheWay)) {
        Dispatch(Event::SizesKnown);
        return;
    }
    // The recorded download's folder has no room: the window stays, so the
    // person can make room and press download (which offers to continue
    // the files there) or choose another folder.
    Dispatch(Event::NoRoom);
    UnlockFolderChoice();
}

void DownloadWindow::StartDownload() {
    const wxString probeUrl = baseInfo->GetConfigUrl();
    // The record follows the download from its first byte, so a crash or a
    // power loss leaves a download that the next start continues.
    EngineOptions options = engineOptions;
    options.maxSpeed = maxSpeed;
    const bool beside = streamed.HasArchives();
    if (!workers->StartDownload(&items, probeUrl, options, resumerInfo, baseInfo->ResumeRecordPath(),
                                beside ? streamed.Gate() : nullptr)) {
        StartFailed("download");
        Dispatch(Event::StartFailed);
        return;
    }
    // The archives are extracted as their volumes arrive; one that cannot
    // start now is extracted after the download.
    extractionSeen.reset();
    labelsOnExtraction = false;
    installProgress.Start(beside ? extractionNeed : 0);
    progress->ShowWhole(std::nullopt);
    if (beside && !workers->StartExtraction(streamed.Sources(), streamed.Gate(), Text("S_UNCOMPRESSING"),
                                            engineOptions.extractionWorkers))
        AppServices::GetLogger()->ErrorLog("Fail to start the extraction beside the download");
    if (maxSpeed != 0) AppServices::GetLogger()->DebugLog("Download speed limit : " + SpeedText::Format(maxSpeed));
    LockFolderChoice();
}

void DownloadWindow::FailAndStop(const DownloadFailed& failure) {
    // The workers stop while the message is open; the end waits for it.
    workers->RequestStop();
    // What happened, with what to do, in the box; what happened alone on
    // the status line; the key and its detail in the log as well.
    const wxString text = FailureText::For(texts, failure.key, failure.detail,
                                           wxFileName(failure.figures.fileUrl).GetFullName());
    progress->ShowOutcome(FailureText::Headline(text));
    AppServices::GetLogger()->ErrorLog(FailureText::OneLine(text) + " (" + failure.key +
                                       (failure.detail.empty() ? wxString() : " : " + failure.detail) + ")");
    Tell(text, Caption(BoxCaption::Kind::Error), MessageStyles::kError);
    CheckWorkersEnded();
}

void DownloadWindow::StartExtraction(const RunNotification* cause) {
    extractionFailure.reset();
    const TransferFigures* figures = cause ? FiguresOf(*cause) : nullptr;
    ShowFigures(figures ? *figures : TransferFigures());
    // Under way beside the download: it goes on in view.
    if (workers->IsRunning(WorkerControl::Kind::Extraction)) {
        if (extractionSeen) ShowExtraction(extractionSeen->first, extractionSeen->second);
        return;
    }
    // Or it ended before the download did: its end is taken now.
    if (std::optional<RunNotification> end = streamed.TakeEnd()) {
        CallAfter([this, end] { OnEnded(*end); });
        return;
    }
    const std::vector<wxString> archives = gameConfig->UncompressTargets(resumerInfo->GetDownloadDir());
    if (archives.empty()) {
        Dispatch(Event::ExtractionDone);
        return;
    }
    bool started = false;
    if (streamed.HasArchives()) {
        // Again after a failure: what the journals name stays done.
        streamed.OpenForAll();
        started = workers->StartExtraction(streamed.Sources(), streamed.Gate(), Text("S_UNCOMPRESSING"),
                                           engineOptions.extractionWorkers);
    } else {
        started = workers->StartExtraction(archives, Text("S_UNCOMPRESSING"), engineOptions.extractionWorkers);
    }
    if (!started) {
        StartFailed("extraction");
        Dispatch(Event::StartFailed);
        return;
    }
    // A pause pressed while the download ended holds the extraction too.
    if (workflow.IsPaused()) workers->Pause();
}

void DownloadWindow::FinishRun() {
    // The window says for a moment that the game is in place and what comes
    // next, then starts it and closes; a close meanwhile starts it as well.
    const std::vector<wxString> targets = gameConfig->ExecuteTargets(resumerInfo->GetDownloadDir());
    wxString text;
    if (targets.empty()) {
        text = texts->GetTextOr("S_INSTALLED_OPENING", wxString::FromUTF8("Download complete. Opening the folder "
                                                                         "#{folder}…"));
    } else {
        text = texts->GetTextOr("S_INSTALLED_STARTING",
                                wxString::FromUTF8("Download complete. Starting the installer…"));
        text.Replace("#{name}", wxFileName(targets.front()).GetFullName());
    }
    text.Replace("#{folder}", resumerInfo->GetDownloadDir());
    progress->ShowOutcome(text);
    AppServices::GetLogger()->DebugLog(text);
    targetsDue = true;
    installedTimer.StartOnce(kInstalledShownMillis);
}

void DownloadWindow::OnInstalledTimer(wxTimerEvent&) {
    RunTargetsOnce();
    if (controls.frame) controls.frame->Close();
}

void DownloadWindow::RunTargetsOnce() {
    if (!targetsDue || targetsRun) return;
    targetsRun = true;
    post->RunTargets();
}

void DownloadWindow::FailExtraction(const ExtractionFailed& failure) {
    const wxString text =
        FailureText::ForExtraction(texts, failure.key, failure.detail, resumerInfo->GetDownloadDir());
    progress->ShowOutcome(FailureText::Headline(text));
    wxString line = text;
    line.Replace("\n", " ");  // one log line
    AppServices::GetLogger()->ErrorLog(line);
    // Nothing is started on a tree that is not complete; the window stays
    // with the archives on disk and offers to extract them again.
    Tell(text, Caption(BoxCaption::Kind::Error), MessageStyles::kError);
}

// ---------------------------------------------------------------------------
// The person's buttons and the close request

void DownloadWindow::OnMinimizeButton(wxCommandEvent&) {
    if (controls.frame) controls.frame->Iconize(true);
}

void DownloadWindow::OnCloseButton(wxCommandEvent&) { Dispatch(Event::CloseButton); }

void DownloadWindow::OnDownloadButton(wxCommandEvent&) {
    if (workflow.GetPhase() != Phase::Idle || workflow.IsWaiting()) return;
    bool wantFocus = false;
    if (!folderCheck->Check(folder, true, &wantFocus)) {
        if (wantFocus && controls.folderText) controls.folderText->SetFocusFromKbd();
        return;
    }
    resumerInfo->SetDownloadDir(folder);
    Dispatch(Event::StartPressed);
}

// Clicks are queued events: each acts on the state it finds when it is
// handled, and one that no longer applies is ignored by the workflow.
void DownloadWindow::OnPauseButton(wxCommandEvent&) { Dispatch(Event::PausePressed); }

void DownloadWindow::OnResumeButton(wxCommandEvent&) { Dispatch(Event::ResumePressed); }

void DownloadWindow::OnFolderButton(wxCommandEvent&) {
    wxString chosen;
    if (!ChooseFolder(chosen)) return;
    folder = chosen;
    const wxString shown = folder.length() > kMaxShownFolder ? FolderCheck::ShortenPath(folder, '/', 2) : folder;
    if (controls.folderText) controls.folderText->SetValue(shown);
    bool wantFocus = false;
    if (!folderCheck->Check(folder, false, &wantFocus) && wantFocus && controls.folderText)
        controls.folderText->SetFocusFromKbd();
}

void DownloadWindow::OnFrameClose(wxCloseEvent&) {
    // Never passed on: the frame is never destroyed by a close request; the
    // process ends instead.
    try {
        Dispatch(Event::CloseRequest);
    } catch (...) {
    }
}

// ---------------------------------------------------------------------------
// The workers' events

void DownloadWindow::ShowFigures(const TransferFigures& figures) {
    progress->Show(figures);
    if (workflow.IsPaused()) ShowPaused();
}

void DownloadWindow::ShowExtraction(const wxString& label, const TransferFigures& figures) {
    progress->ShowExtraction(label, figures);
    if (workflow.IsPaused()) ShowPaused();
}

bool DownloadWindow::Stopping() const { return workflow.GetPhase() == Phase::Stopping; }

void DownloadWindow::OnNotification(wxThreadEvent& event) {
    const RunNotification notification = RunEvents::Of(event);
    seedReporter->Notify(notification, Stopping());
    std::visit(Overloaded{
                   [this](const FileStarted& n) { OnFileState(n.figures); },
                   [this](const FileContinued& n) { OnFileState(n.figures); },
                   [this](const DownloadPaused& n) { OnFileState(n.figures); },
                   [this](const FileDone& n) { OnFileState(n.figures); },
                   [this](const ExtractionStarted& n) { OnExtractionMoved(n.label, n.figures); },
                   [this](const ExtractionProgress& n) { OnExtractionMoved(n.label, n.figures); },
                   [this](const SizesKnown& n) { OnSizes(n); },
                   [this](const auto& n) { On(n); },
               },
               notification);
}

void DownloadWindow::OnFileState(const TransferFigures& figures) {
    // While stopping, the labels keep saying so.
    if (Stopping()) return;
    labelsOnExtraction = false;
    const DesktopPresence::Figures dock = Counted(figures);
    ShowFigures(figures);
    TellDesktop(dock);
}

void DownloadWindow::On(const DownloadProgress& progressed) {
    if (Stopping()) return;
    labelsOnExtraction = false;
    const DesktopPresence::Figures dock = Counted(progressed.figures);
    progress->ShowProgress(progressed.figures);
    if (workflow.IsPaused()) ShowPaused();
    else progress->ShowTransferRate(progressed.figures, maxSpeed);
    TellDesktop(dock);
}

void DownloadWindow::On(const DownloadHeld&) {
    if (Stopping()) return;
    // The download waits for the extraction: the labels say what moves.
    labelsOnExtraction = true;
    if (extractionSeen) ShowExtraction(extractionSeen->first, extractionSeen->second);
}

void DownloadWindow::On(const Reconnecting& reconnecting) {
    if (Stopping()) return;
    // The count-down shows even while paused: the wait goes on.
    const DesktopPresence::Figures dock = Counted(reconnecting.figures);
    progress->Show(reconnecting.figures);
    wxString text = texts->GetTextOr("S_RECONNECTING", "Reconnecting in #{seconds} s");
    text.Replace("#{seconds}", wxString::Format("%lld", reconnecting.seconds));
    progress->ShowState(text);
    progress->ShowNoTransfer(maxSpeed);
    TellDesktop(dock);
}

void DownloadWindow::On(const DownloadFailed& failure) {
    streamed.DownloadEnded(false);
    if (!Stopping()) {
        const DesktopPresence::Figures dock = Counted(failure.figures);
        ShowFigures(failure.figures);
        TellDesktop(dock);
    }
    const RunNotification cause = failure;
    Dispatch(Event::DownloadFailed, &cause);
}

void DownloadWindow::On(const DownloadStopped&) {
    streamed.DownloadEnded(false);
    workers->Ended(WorkerControl::Kind::Download);
    CheckWorkersEnded();
}

void DownloadWindow::On(const DownloadDone& done) {
    streamed.DownloadEnded(true);
    workers->Ended(WorkerControl::Kind::Download);
    const RunNotification cause = done;
    Dispatch(Event::DownloadDone, &cause);
    CheckWorkersEnded();
}

void DownloadWindow::OnExtractionMoved(const wxString& label, const TransferFigures& figures) {
    if (Stopping()) return;
    const DesktopPresence::Figures dock = Counted(figures, true);
    // Beside the download, the download's figures stay in view; the gauge
    // fills with both.
    if (workflow.GetPhase() != Phase::Extracting) {
        extractionSeen = std::make_pair(label, figures);
        if (labelsOnExtraction) ShowExtraction(label, figures);
        TellDesktop(dock);
        return;
    }
    ShowExtraction(label, figures);
    TellDesktop(dock);
}

void DownloadWindow::On(const ExtractionStopped& stopped) {
    workers->Ended(WorkerControl::Kind::Extraction);
    if (!Stopping()) {
        const DesktopPresence::Figures dock = Counted(stopped.figures, true);
        progress->ShowExtraction(stopped.label, stopped.figures);
        TellDesktop(dock);
    }
    CheckWorkersEnded();
}

bool DownloadWindow::EndedBesideDownload(const RunNotification& end) {
    if (workflow.GetPhase() != Phase::Downloading) return false;
    workers->Ended(WorkerControl::Kind::Extraction);
    streamed.KeepEnd(end);
    return true;
}

void DownloadWindow::OnEnded(const RunNotification& end) {
    if (const auto* done = std::get_if<ExtractionDone>(&end)) On(*done);
    if (const auto* failed = std::get_if<ExtractionFailed>(&end)) On(*failed);
}

void DownloadWindow::On(const ExtractionDone& done) {
    if (EndedBesideDownload(done)) return;
    workers->Ended(WorkerControl::Kind::Extraction);
    installProgress.Finished();
    Counted(done.figures, true);
    if (workflow.GetPhase() == Phase::Extracting) ShowExtraction(done.label, done.figures);
    extractionFailure.reset();
    const RunNotification cause = done;
    Dispatch(Event::ExtractionDone, &cause);
    CheckWorkersEnded();
}

void DownloadWindow::On(const ExtractionFailed& failure) {
    if (EndedBesideDownload(failure)) return;
    workers->Ended(WorkerControl::Kind::Extraction);
    extractionFailure = failure;
    // A damaged archive is removed by the extraction: then only a download
    // brings it back.
    Event ended = Event::ExtractionFailed;
    for (const wxString& archive : gameConfig->UncompressTargets(resumerInfo->GetDownloadDir()))
        if (!wxFileExists(archive) && !wxFileExists(archive + ".001")) ended = Event::ArchiveDamaged;
    const RunNotification cause = failure;
    Dispatch(ended, &cause);
    CheckWorkersEnded();
}

// ---------------------------------------------------------------------------
// The end

void DownloadWindow::EndAfterReports() {
    if (ending) return;
    ending = true;
    // The window goes at once; the seed reports still queued get a short,
    // bounded chance while the event loop keeps running.
    if (controls.frame) controls.frame->Hide();
    endDeadline = std::chrono::steady_clock::now() + SeedReporter::kFinishLimit;
    // A desktop notification sent just now goes out in the same time.
    if (seedReporter->Pending() + presence->Pending() == 0) {
        EndNow();
        return;
    }
    Bind(wxEVT_TIMER, &DownloadWindow::OnEndTimer, this, endTimer.GetId());
    endTimer.Start(kEndPollMillis);
}

void DownloadWindow::OnEndTimer(wxTimerEvent&) {
    if (seedReporter->Pending() + presence->Pending() > 0 && std::chrono::steady_clock::now() < endDeadline) return;
    endTimer.Stop();
    EndNow();
}

void DownloadWindow::EndNow() {
    seedReporter->Finish(std::chrono::milliseconds(0));  // logs what is left unsent
    EndProcess();
}

// ---------------------------------------------------------------------------
// Controls

void DownloadWindow::UpdateButtons() {
    // Exactly one of download, resume and pause shows, none at the end.
    const Workflow::State& state = workflow.Get();
    ImageButton* wanted = nullptr;
    switch (state.phase) {
        case Phase::Idle: wanted = state.waiting ? controls.resumeButton : controls.downloadButton; break;
        case Phase::Preparing: wanted = state.resuming ? controls.resumeButton : controls.downloadButton; break;
        case Phase::Downloading:
        case Phase::Extracting: wanted = state.paused ? controls.resumeButton : controls.pauseButton; break;
        // The installed game is being shown, or the workers stop: nothing is
        // left to press.
        case Phase::Finished:
        case Phase::Stopping: break;
        default: return;
    }
    // The keyboard focus stays on the place the three share.
    const wxWindow* focused = FindFocus();
    bool hadFocus = false;
    for (ImageButton* button : {controls.downloadButton, controls.pauseButton, controls.resumeButton}) {
        if (button && button != wanted && button->IsShown()) {
            hadFocus = hadFocus || button == focused;
            button->Hide();
        }
    }
    if (wanted && !wanted->IsShown()) {
        wanted->Redraw();
        wanted->Show();
    }
    if (wanted && hadFocus) wanted->SetFocus();
}

DesktopPresence::Figures DownloadWindow::Counted(const TransferFigures& figures, bool extraction) {
    if (!streamed.HasArchives()) return DesktopPresence::Figures{figures.totalDone, figures.totalSize};
    // With the extraction beside the download the gauge and the dock count
    // both, so they are full only once the game is in place; the labels
    // keep the figures of the job under way.
    if (extraction) installProgress.Extraction(figures.totalDone, figures.totalSize);
    else installProgress.Download(figures.totalDone, figures.totalSize);
    const InstallProgress::Figures whole = installProgress.Whole();
    progress->ShowWhole(ProgressView::Whole{whole.done, whole.total});
    return DesktopPresence::Figures{whole.done, whole.total};
}

void DownloadWindow::TellDesktop(std::optional<DesktopPresence::Figures> figures, const RunNotification* cause) {
    DesktopPresence::Moment now;
    now.state = workflow.Get();
    now.figures = figures;
    now.extractionFailed = extractionFailure.has_value();
    const DownloadFailed* failure = cause ? std::get_if<DownloadFailed>(cause) : nullptr;
    if (extractionFailure) {
        now.failureKey = extractionFailure->key;
        now.failureDetail = extractionFailure->detail;
    } else if (failure) {
        now.failureKey = failure->key;
        now.failureDetail = failure->detail;
    }
    now.away = !DesktopWindow::InFront(controls.frame);
    presence->Follow(now);
}

void DownloadWindow::LockFolderChoice() {
    if (!controls.folderButton) return;
    controls.folderButton->SetLabelColour(wxColour(texts->ExpandText("#4A4A4A")));
    controls.folderButton->SetDisabled(true);
}

void DownloadWindow::UnlockFolderChoice() {
    if (!controls.folderButton) return;
    // Back to the colour the description gives it.
    const ControlDescription* control = builder->FindControl("download_select");
    if (control) controls.folderButton->SetLabelColour(control->colour);
    controls.folderButton->SetDisabled(false);
}

void DownloadWindow::SetMaxSpeed(uint64_t bytesPerSecond) {
    maxSpeed = bytesPerSecond;
    PlayerSettings settings = PlayerSettings::Load(SettingsPath());
    settings.SetMaxSpeed(bytesPerSecond);
    settings.Save(SettingsPath());
    workers->SetMaxSpeed(bytesPerSecond);
    AppServices::GetLogger()->DebugLog("Download speed limit : " +
                                       (bytesPerSecond ? SpeedText::Format(bytesPerSecond) : wxString("none")));
    progress->ShowLimit(maxSpeed);
}

wxString DownloadWindow::GetRateText() const { return progress->GetRateText(); }
