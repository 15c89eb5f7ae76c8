#include "window/download_window.h"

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
#include "download/download_thread.h"
#include "download/status.h"
#include "download/thread_events.h"
#include "download/threader.h"
#include "download/uncompress_thread.h"
#include "log/logger.h"
#include "platform/web_view_menu.h"
#include "seed/seed_reporter.h"
#include "widgets/builtin_pictures.h"
#include "widgets/color_gage.h"
#include "widgets/image_button.h"
#include "widgets/image_label.h"
#include "widgets/regular_window.h"
#include "widgets/taskbar_gage.h"
#include "window/download_window_helper.h"
#include "net/size_query.h"

#include <wx/accel.h>
#include <wx/app.h>
#include <wx/dirdlg.h>
#include <wx/filefn.h>
#include <wx/filename.h>
#include <wx/hyperlink.h>
#include <wx/generic/hyperlink.h>
#include <wx/menu.h>
#include <wx/msgdlg.h>
#include <wx/textctrl.h>
#include <wx/webview.h>

#include <cstdio>
#include <unistd.h>

namespace {

// Message box styles of the workflow.
constexpr int kStyleError = wxOK | wxICON_ERROR;                          // 516
constexpr int kStyleWarning = wxOK | wxICON_EXCLAMATION;                  // 260
constexpr int kStyleInformation = wxOK | wxICON_INFORMATION;              // 2052
constexpr int kStyleAskWarning = wxYES_NO | wxCANCEL | wxICON_EXCLAMATION;  // 282
constexpr int kStyleAskInformation = wxYES_NO | wxCANCEL | wxICON_INFORMATION;  // 2074

// A configured size: a signed decimal after optional blanks and sign,
// read up to the first other character. hasDigits tells whether any digit
// was there at all (an empty or non-numeric text knows no size).
int64_t ParseListedSize(const wxString& text, bool* hasDigits = nullptr) {
    size_t i = 0;
    while (i < text.length() && (text[i] == ' ' || text[i] == '\t' || text[i] == '\n' || text[i] == '\r' ||
                                 text[i] == '\v' || text[i] == '\f'))
        ++i;
    bool negative = false;
    if (i < text.length() && (text[i] == '+' || text[i] == '-')) {
        negative = text[i] == '-';
        ++i;
    }
    uint64_t value = 0;
    bool digits = false;
    for (; i < text.length() && text[i] >= '0' && text[i] <= '9'; ++i) {
        digits = true;
        const uint64_t digit = static_cast<uint64_t>(text[i].GetValue() - '0');
        // Saturate like strtoll instead of wrapping around.
        value = value > (static_cast<uint64_t>(INT64_MAX) - digit) / 10 ? static_cast<uint64_t>(INT64_MAX)
                                                                        : value * 10 + digit;
    }
    if (hasDigits) *hasDigits = digits;
    return negative ? -static_cast<int64_t>(value) : static_cast<int64_t>(value);
}

// Shown when extraction failed and the language document has no text for
// the failure's key.
const char kExtractionFailedText[] =
    "The game files could not be extracted, so the installation was not started.\n"
    "A downloaded archive may be damaged, or the disk may be full or not writable; the log file has the "
    "details.\n"
    "Please make room on the disk if needed and run the downloader again: it continues with the files already "
    "downloaded and fetches damaged ones again.";

wxString SettingsPath() { return AppServices::GetBaseInfo()->GetWorkFolder() + PlayerSettings::kFileName; }

Thread** ThreadRef(DownloadThread** ref) { return reinterpret_cast<Thread**>(ref); }
Thread** ThreadRef(UncompressThread** ref) { return reinterpret_cast<Thread**>(ref); }

}  // namespace

DownloadWindow::DownloadWindow(GameConfig* gameConfig_, ResumerInfo* resumerInfo_)
    : wxFrame(nullptr, wxID_ANY, wxString(), wxDefaultPosition, wxDefaultSize, wxDEFAULT_FRAME_STYLE, "frame"),
      gameConfig(gameConfig_),
      resumerInfo(resumerInfo_),
      builder(std::make_shared<DownloadWindowHelper>()),
      taskbar(std::make_shared<TaskbarGage>()),
      seedReporter(std::make_unique<SeedReporter>(gameConfig_)),
      defaultFolder(DefaultFolder()),
      bannerTimer(this),
      endTimer(this) {}

DownloadWindow::~DownloadWindow() {
    cancelSizes = true;
    if (sizeWorker.joinable()) sizeWorker.join();
    bannerTimer.Stop();
    endTimer.Stop();
    // No worker may outlive the window it posts to.
    StopWorkers();
    if (frame) {
        frame->Unbind(wxEVT_CLOSE_WINDOW, &DownloadWindow::OnFrameClose, this);
        frame->Destroy();
    }
}

wxString DownloadWindow::DefaultFolder() {
    wxString home;
    if (!wxGetEnv("HOME", &home) || home.empty()) home = wxGetHomeDir();
    if (home.length() > 1 && home.EndsWith("/")) home.RemoveLast();
    return home + "/download";
}

wxString DownloadWindow::Text(const wxString& key) const { return AppServices::GetMultiLang()->GetText(key); }

wxString DownloadWindow::TextOr(const wxString& key, const wxString& fallback) const {
    const wxString text = Text(key);
    return text == "${" + key + "}" ? fallback : text;
}

int DownloadWindow::ShowMessage(const wxString& text, const wxString& caption, int style) {
    return wxMessageBox(text, caption, style, nullptr);
}

bool DownloadWindow::ChooseFolder(wxString& chosen) {
    wxDirDialog dialog(frame, wxDirSelectorPromptStr, wxString(), wxDD_DEFAULT_STYLE | wxDD_DIR_MUST_EXIST,
                       wxDefaultPosition, wxDefaultSize, "wxDirCtrl");
    if (dialog.ShowModal() != wxID_OK) return false;
    chosen = dialog.GetPath();
    return true;
}

void DownloadWindow::EndProcess() {
    // No clean-up and no destructors: workers may still be parked and the
    // toolkit is in the middle of a close. The log is flushed per line.
    std::fflush(nullptr);
    ::_exit(0);
}

void DownloadWindow::Setup(int language_) {
    language = language_;
    const Window& description = gameConfig->GetWindow();
    resuming = resumerInfo->IsValid();

    int64_t configured = 0;
    for (const FileInfo& file : gameConfig->GetFiles()) configured += ParseListedSize(file.hash);
    bytesToFetch = static_cast<uint64_t>(configured);

    int64_t downloadedSum = 0;
    if (resuming) {
        for (const ResumeEntry& entry : resumerInfo->GetEntries()) downloadedSum += entry.downloadedSize;
    }
    downloadedAtStart = static_cast<uint64_t>(downloadedSum);

    BuildControls(description, resuming, downloadedAtStart);
    maxSpeed = PlayerSettings::Load(SettingsPath()).GetMaxSpeed();

    if (resuming) {
        resumerInfo->SetDownloadDir(folder);
        PrepareItems(resumerInfo->GetEntries(), [this]() {
            itemsPrepared = true;
            SetProgress(downloadedAtStart, bytesToFetch);
            ContinueResume();
        });
    }

    seedReporter->Setup();

    frame->Bind(wxEVT_CLOSE_WINDOW, &DownloadWindow::OnFrameClose, this);

    // Alt+F4 is swallowed here; the window manager's own close request
    // still reaches OnFrameClose.
    const int swallowId = wxWindow::NewControlId();
    wxAcceleratorEntry altF4(wxACCEL_ALT, WXK_F4, swallowId);
    frame->SetAcceleratorTable(wxAcceleratorTable(1, &altF4));
    frame->Bind(wxEVT_MENU, [](wxCommandEvent&) {}, swallowId);

    // A right click anywhere on the window opens the speed limit menu: the
    // controls pass the toolkit's context-menu event up to the frame; the
    // banner's engine is asked for its own.
    const int choices = static_cast<int>(SpeedChoices().size());
    firstSpeedId = wxWindow::NewControlId(choices + 1);
    frame->Bind(wxEVT_CONTEXT_MENU, &DownloadWindow::OnContextMenu, this);
    frame->Bind(wxEVT_MENU, &DownloadWindow::OnSpeedChoice, this, firstSpeedId, firstSpeedId + choices);
    if (webView) WebViewMenu::Replace(webView, [this]() { CallAfter(&DownloadWindow::ShowSpeedMenu); });

    Bind(wxEVT_THREAD, &DownloadWindow::OnStatus, this, ThreadEvents::DownloadStatusId());
    Bind(wxEVT_THREAD, &DownloadWindow::OnStatus, this, ThreadEvents::DownloadStoppedId());
    Bind(wxEVT_THREAD, &DownloadWindow::OnStatus, this, ThreadEvents::UncompressStatusId());
    Bind(wxEVT_THREAD, &DownloadWindow::OnStatus, this, ThreadEvents::UncompressStoppedId());
    Bind(wxEVT_THREAD, &DownloadWindow::OnDownloadComplete, this, ThreadEvents::DownloadCompleteId());
    Bind(wxEVT_THREAD, &DownloadWindow::OnUncompressComplete, this, ThreadEvents::UncompressCompleteId());

    taskbar->Init(frame);
}

void DownloadWindow::BuildControls(const Window& description, bool resumingNow, uint64_t downloadedSum) {
    if (frame) return;
    builder->SetOwner(this);
    builder->SetDescription(&description);
    frame = builder->CreateFrame();
    builder->SetParentFrame(frame);

    builder->CreateLogo(logo, wxPoint(0, 0), BuiltinPictures::Logo().GetSize());
    builder->CreateMinimizeButton(minimizeButton, wxPoint(550, 0), BuiltinPictures::MinimizeNormal().GetSize());
    builder->CreateCloseButton(closeButton, wxPoint(585, 0), BuiltinPictures::CloseNormal().GetSize());
    builder->CreateWebView(webView, wxPoint(0, 35), wxSize(620, 315));
    builder->CreateFileLabel(fileLabel, wxPoint(20, 370), wxSize(180, 14));
    builder->CreateRateLabel(rateLabel, rateTemplate, wxPoint(290, 376), wxSize(110, 15));
    rateRightEdge = 290 + 110;
    builder->CreateRemainingLabel(remainingLabel, timeTemplate, wxPoint(408, 376), wxSize(45, 15));
    builder->CreateProgressGauge(progressGauge, progressTemplate, bytesToFetch, downloadedSum, wxPoint(20, 398),
                                 wxSize(444, 20));
    builder->CreateDownloadButton(downloadButton, wxPoint(467, 375), BuiltinPictures::ActionNormal().GetSize());
    builder->CreateResumeButton(resumeButton, wxPoint(467, 375), BuiltinPictures::ActionNormal().GetSize());
    builder->CreatePauseButton(pauseButton, wxPoint(467, 375), BuiltinPictures::PauseNormal().GetSize());

    folder = resumingNow ? resumerInfo->GetDownloadDir() : defaultFolder;

    builder->CreateFolderText(folderText, folder, wxPoint(20, 430), wxSize(444, 22));
    builder->CreateFolderButton(folderButton, wxPoint(470, 430), wxSize(100, 13));
    builder->CreateForumLink(forumLink, wxPoint(22, 475), wxSize(100, 15));
    builder->CreateRegisterLink(registerLink, wxPoint(130, 475), wxSize(80, 15));

    if (resumingNow) {
        if (downloadButton) downloadButton->Hide();
        LockFolderChoice();
    } else if (resumeButton) {
        resumeButton->Hide();
    }
}

void DownloadWindow::Begin() {
    if (!webView) {
        ShowFrame();
        return;
    }
    // WebKit loads on this thread's event loop: wait for its answer there,
    // never in a loop of our own, with a limit for a banner that hangs.
    webView->Bind(wxEVT_WEBVIEW_LOADED, &DownloadWindow::OnBannerDone, this);
    webView->Bind(wxEVT_WEBVIEW_ERROR, &DownloadWindow::OnBannerDone, this);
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
    frame->Centre(wxBOTH);
    frame->Show();
    if (wxTheApp) wxTheApp->SetTopWindow(frame);
    if (resuming) ContinueResume();
}

void DownloadWindow::ContinueResume() {
    if (!frameShown || !itemsPrepared || resumeContinued) return;
    resumeContinued = true;
    if (CheckDiskSpace()) StartDownload(true);
    else frame->Close();
}

void DownloadWindow::PrepareItems(std::vector<ResumeEntry>& entries, std::function<void()> then) {
    preparing = true;
    preparingEntries = &entries;
    afterPrepare = std::move(then);
    std::vector<wxString> urls;
    for (const ResumeEntry& entry : entries) urls.push_back(entry.url);
    if (sizeWorker.joinable()) sizeWorker.join();
    cancelSizes = false;
    // One HEAD per file, asked off the GUI thread; the answer comes back
    // through the event loop, so the window keeps painting meanwhile.
    sizeWorker = std::thread([this, urls]() {
        std::vector<double> sizes = SizeQuery::QueryAll(urls, cancelSizes);
        if (!cancelSizes) CallAfter([this, sizes]() { OnItemsPrepared(sizes); });
    });
}

void DownloadWindow::OnItemsPrepared(std::vector<double> sizes) {
    if (sizeWorker.joinable()) sizeWorker.join();
    preparing = false;
    items.clear();
    uint64_t sum = 0;
    bool unknown = false;
    std::vector<ResumeEntry>& entries = *preparingEntries;
    for (size_t i = 0; i < entries.size() && i < sizes.size(); ++i) {
        const ResumeEntry& entry = entries[i];
        uint64_t size = 0;
        if (sizes[i] > 0) {
            size = static_cast<uint64_t>(sizes[i]);
        } else {
            // No answer (0) or no length (-1): the size the configuration
            // lists stands in; a file whose size nobody knows cannot be
            // downloaded, nor counted as complete.
            bool hasDigits = false;
            const int64_t listed = ParseListedSize(entry.hash, &hasDigits);
            if (hasDigits && listed >= 0) {
                size = static_cast<uint64_t>(listed);
            } else {
                unknown = true;
                AppServices::GetLogger()->ErrorLog("Fail to get file size : " + entry.url);
            }
        }
        const uint64_t downloaded = entry.downloadedSize > 0 ? static_cast<uint64_t>(entry.downloadedSize) : 0;
        sum += size > downloaded ? size - downloaded : 0;
        items.push_back(std::make_shared<DownloadItem>(entry.group, entry.id, entry.localPath, entry.url, size,
                                                       downloaded, entry.sha256));
    }
    bytesToFetch = sum;
    std::function<void()> then = std::move(afterPrepare);
    afterPrepare = nullptr;
    if (unknown) {
        FailUnexpected();
        return;
    }
    if (then) then();
}

void DownloadWindow::FailUnexpected() {
    const wxString text = Text("E_UNEXPECTED");
    ShowMessage(text, "Error", kStyleInformation);
    AppServices::GetLogger()->ErrorLog(text);
    RequestStop(true);
}

void DownloadWindow::StartDownload(bool pendingOnly) {
    pendingStart = pendingOnly;
    if (pendingOnly) return;
    downloadThread = new DownloadThread(&items, this, &downloadThread, &lock);
    downloadThread->SetMaxSpeed(maxSpeed);
    if (maxSpeed != 0) AppServices::GetLogger()->DebugLog("Download speed limit : " + SpeedText::Format(maxSpeed));
    state = Downloading;
    Threader(ThreadRef(&downloadThread), &lock).Start();
    SwitchButton(downloadButton, pauseButton);
}

void DownloadWindow::LockFolderChoice() {
    if (!folderButton) return;
    folderButton->SetLabelColour(wxColour(AppServices::GetMultiLang()->ExpandText("#4A4A4A")));
    folderButton->SetDisabled(true);
}

bool DownloadWindow::CheckFolder(bool full) {
    if (folder.empty()) {
        ShowMessage(Text("S_CANNOT_MKDIR"), "Error", kStyleWarning);
        if (folderText) folderText->SetFocusFromKbd();
        return false;
    }
    if (!full) return true;
    if (!wxFileName::DirExists(folder) && !wxFileName::Mkdir(folder, 0777, wxPATH_MKDIR_FULL)) {
        ShowMessage(Text("S_CANNOT_MKDIR"), "Error", kStyleWarning);
        return false;
    }
    if (!wxFileName::DirExists(folder) || !wxFileName::IsDirWritable(folder)) {
        ShowMessage(Text("S_CANNOT_WRITEDIR"), "Error", kStyleWarning);
        return false;
    }
    std::vector<wxString> existing;
    if (!FindExistingFiles(existing)) return true;

    const int answer = ShowMessage(Text("S_RESUME"), "Resume", kStyleAskInformation);
    if (answer == wxNO) {
        for (const wxString& path : existing) {
            if (!wxRemoveFile(path)) {
                ShowMessage(Text("S_CANNOT_REMOVE"), "Error", kStyleError);
                return false;
            }
        }
        return true;
    }
    if (answer == wxYES) {
        for (ResumeEntry& entry : resumerInfo->GetEntries()) {
            const wxFileName file(folder, ResumerInfo::FileNameOfUrl(entry.url));
            if (file.FileExists()) entry.downloadedSize = static_cast<int64_t>(file.GetSize().GetValue());
        }
        return true;
    }
    return false;
}

bool DownloadWindow::FindExistingFiles(std::vector<wxString>& existing) const {
    for (const ResumeEntry& entry : resumerInfo->GetEntries()) {
        const wxFileName file(folder, ResumerInfo::FileNameOfUrl(entry.url));
        if (file.FileExists()) existing.push_back(file.GetFullPath());
    }
    return !existing.empty();
}

bool DownloadWindow::CheckDiskSpace() {
    wxDiskspaceSize_t total = 0;
    wxDiskspaceSize_t free = 0;
    if (!wxGetDiskSpace(folder, &total, &free)) return false;
    if (wxLongLong(static_cast<wxLongLong_t>(bytesToFetch)) >= free) {
        ShowMessage(Text("E_DISKFULL"), "Error", kStyleError);
        return false;
    }
    return true;
}

wxString DownloadWindow::ShortenPath(const wxString& path, wxUniChar separator, int count) {
    size_t headEnd = path.length();
    int seen = 0;
    for (size_t i = 0; i < path.length(); ++i) {
        if (path[i] == separator && ++seen == count) {
            headEnd = i + 1;
            break;
        }
    }
    size_t tailStart = 0;
    seen = 0;
    for (size_t i = path.length(); i > 0; --i) {
        if (path[i - 1] == separator && ++seen == count) {
            tailStart = i - 1;
            break;
        }
    }
    return path.Left(headEnd) + "..." + path.Mid(tailStart);
}

void DownloadWindow::OnMinimizeButton(wxCommandEvent&) {
    if (frame) frame->Iconize(true);
}

void DownloadWindow::OnCloseButton(wxCommandEvent&) { RequestStop(false); }

void DownloadWindow::OnDownloadButton(wxCommandEvent&) {
    if (preparing || state != Idle) return;
    if (!CheckFolder(true)) return;
    resumerInfo->SetDownloadDir(folder);
    PrepareItems(resumerInfo->GetEntries(), [this]() {
        if (CheckDiskSpace()) {
            StartDownload(false);
            LockFolderChoice();
        } else if (frame) {
            frame->Close();
        }
    });
}

// Clicks are queued events: each acts on the state it finds when it is
// handled, and one that no longer applies (a second pause, a pause after the
// last worker ended, a resume with nothing paused) is ignored, so the window
// is never left paused with nothing to resume.
void DownloadWindow::OnPauseButton(wxCommandEvent&) {
    if (state != Downloading && state != Resumed && state != Downloaded && state != Extracting) return;
    if (!PauseWorkers()) return;
    state = Paused;
    SwitchButton(pauseButton, resumeButton);
}

void DownloadWindow::OnResumeButton(wxCommandEvent&) {
    if (preparing) return;
    if (pendingStart) {
        StartDownload(false);
    } else {
        if (state != Paused) return;
        ResumeWorkers();
        state = Resumed;
        SwitchButton(nullptr, pauseButton);
    }
    if (resumeButton) resumeButton->Hide();
}

void DownloadWindow::OnFolderButton(wxCommandEvent&) {
    wxString chosen;
    if (!ChooseFolder(chosen)) return;
    folder = chosen;
    const wxString shown = folder.length() > kMaxShownFolder ? ShortenPath(folder, '/', 2) : folder;
    if (folderText) folderText->SetValue(shown);
    CheckFolder(false);
}

void DownloadWindow::RequestStop(bool force) {
    // A stop is already under way.
    if (state == StopKeep || state == StopDiscard || state == StopForced || state == Exiting) return;
    if (state == Idle) {
        if (frame) frame->Close();
        return;
    }
    const bool wasDownloading = state == Downloading;
    if (wasDownloading) PauseWorkers();
    if (force) {
        state = StopForced;
    } else {
        const int answer = ShowMessage(Text("S_ARE_YOU_SURE_MESSAGE"), "Stop", kStyleAskWarning);
        if (answer == wxYES) {
            state = StopKeep;
        } else if (answer == wxNO) {
            state = StopDiscard;
        } else {
            if (state == Downloading) ResumeWorkers();
            return;
        }
    }
    if (frame) frame->Close();
}

void DownloadWindow::Finish() {
    state = Exiting;
    if (frame) frame->Close();
}

void DownloadWindow::OnFrameClose(wxCloseEvent&) {
    // Never passed on: the frame is never destroyed by a close request;
    // the process ends instead.
    try {
        HandleClose();
    } catch (...) {
    }
}

void DownloadWindow::HandleClose() {
    switch (state) {
        case Idle:
            if (webView) {
                webView->Destroy();
                webView = nullptr;
            }
            Finish();
            break;
        case Downloading:
        case Paused:
        case Resumed:
            RequestStop(false);
            break;
        case StopKeep:
            StopWorkers();
            SaveResumeState(AppServices::GetBaseInfo()->ResumeRecordPath());
            ShowMessage(Text("S_ARE_YOU_SURE_MESSAGE_YES"), "Shortcut Created", kStyleInformation);
            Finish();
            break;
        case StopDiscard:
            StopWorkers();
            DeleteResumeRecord();
            DeleteDownloadedFiles();
            Finish();
            break;
        case StopForced:
            StopWorkers();
            SaveResumeState(AppServices::GetBaseInfo()->ResumeRecordPath());
            Finish();
            break;
        case Exiting:
            EndAfterReports();
            break;
        default:  // Downloaded, Extracting, Finished
            StopWorkers();
            DeleteResumeRecord();
            Finish();
            break;
    }
}

void DownloadWindow::EndAfterReports() {
    if (ending) return;
    ending = true;
    // The window goes at once; the seed reports still queued get a short,
    // bounded chance while the event loop keeps running.
    if (frame) frame->Hide();
    endDeadline = std::chrono::steady_clock::now() + SeedReporter::kFinishLimit;
    if (seedReporter->Pending() == 0) {
        EndNow();
        return;
    }
    Bind(wxEVT_TIMER, &DownloadWindow::OnEndTimer, this, endTimer.GetId());
    endTimer.Start(kEndPollMillis);
}

void DownloadWindow::OnEndTimer(wxTimerEvent&) {
    if (seedReporter->Pending() > 0 && std::chrono::steady_clock::now() < endDeadline) return;
    endTimer.Stop();
    EndNow();
}

void DownloadWindow::EndNow() {
    seedReporter->Finish(std::chrono::milliseconds(0));  // logs what is left unsent
    EndProcess();
}

void DownloadWindow::DeleteResumeRecord() {
    const wxString path = AppServices::GetBaseInfo()->ResumeRecordPath();
    if (wxFileExists(path)) wxRemoveFile(path);
}

void DownloadWindow::ShowStatus(const Status& status) {
    const int code = status.GetCode();
    if (fileLabel) {
        const wxString name = ResumerInfo::FileNameOfUrl(status.GetFileUrl());
        if (fileLabel->GetLabel() != name) fileLabel->SetLabel(name);
    }
    if (code >= 25 && code <= 28) {
        if (fileLabel) fileLabel->SetLabel(status.GetMessage());
        if (rateLabel) rateLabel->SetLabel(wxString());
        rateShown = false;
    }
    if (progressGauge) {
        progressGauge->SetValueAndText(status.GetPercent(),
                                       DownloadWindowHelper::FormatProgress(progressTemplate, status.GetTotalSize(),
                                                                            status.GetTotalDone(),
                                                                            status.GetTotalDone() == 0));
    }
    if (remainingLabel) {
        const uint64_t remaining = status.GetRemainingMillis();
        remainingLabel->SetLabel(remaining != 0 ? DownloadWindowHelper::FormatRemainingTime(timeTemplate, remaining)
                                                : wxString());
    }
    SetProgress(status.GetTotalDone(), status.GetTotalSize());

    switch (code) {
        case 3:
            if (status.GetMessage().empty()) ShowRate(status.GetSpeed());
            seedReporter->ReportStatus(status);  // it keeps the report interval itself
            break;
        case 1:
        case 2:
        case 10:
        case 20:
        case 21:
            seedReporter->ReportStatus(status);
            break;
        case 30: {
            // A language document from before a newer failure key says
            // what it can.
            const wxString text = TextOr(status.GetMessage(), Text("E_UNEXPECTED"));
            ShowMessage(text, "Error", kStyleInformation);
            AppServices::GetLogger()->ErrorLog(text);
            seedReporter->ReportStatus(status);
            RequestStop(true);
            break;
        }
        default:
            break;
    }
}

void DownloadWindow::OnStatus(wxThreadEvent& event) { ShowStatus(event.GetPayload<Status>()); }

void DownloadWindow::OnDownloadComplete(wxThreadEvent& event) {
    ShowStatus(event.GetPayload<Status>());
    taskbar->ClearProgress();
    // A pause that came after the last byte paused nothing that is left.
    if (state == Paused) SwitchButton(resumeButton, pauseButton);
    state = Downloaded;
    const std::vector<wxString> archives = gameConfig->UncompressTargets(resumerInfo->GetDownloadDir());
    if (archives.empty()) {
        RunTargets();
        return;
    }
    uncompressThread = new UncompressThread(archives, this, &uncompressThread, &lock);
    Threader(ThreadRef(&uncompressThread), &lock).Start();
    state = Extracting;
}

void DownloadWindow::OnUncompressComplete(wxThreadEvent& event) {
    const Status& status = event.GetPayload<Status>();
    if (status.GetCode() == Status::kUncompressFailed) {
        FailExtraction(status);
        return;
    }
    ShowStatus(status);
    taskbar->ClearProgress();
    state = Finished;
    RunTargets();
}

void DownloadWindow::FailExtraction(const Status& status) {
    taskbar->ClearProgress();
    state = Finished;
    const wxString text = TextOr(status.GetMessage(), kExtractionFailedText);
    ShowMessage(text, "Error", kStyleError);
    wxString line = text;
    line.Replace("\n", " ");  // one log line
    AppServices::GetLogger()->ErrorLog(line);
    // Nothing is started on a tree that is not complete. The close ends the
    // process; the next start continues from the files on disk.
    if (frame) frame->Close();
}

bool DownloadWindow::PauseWorkers() {
    const bool download = Threader(ThreadRef(&downloadThread), &lock).Pause();
    const bool uncompress = Threader(ThreadRef(&uncompressThread), &lock).Pause();
    return download || uncompress;
}

void DownloadWindow::ResumeWorkers() {
    Threader(ThreadRef(&downloadThread), &lock).Resume();
    Threader(ThreadRef(&uncompressThread), &lock).Resume();
}

void DownloadWindow::StopWorkers() {
    Threader(ThreadRef(&downloadThread), &lock).Stop();
    Threader(ThreadRef(&uncompressThread), &lock).Stop();
}

void DownloadWindow::SwitchButton(ImageButton* hide, ImageButton* show) {
    if (hide) hide->Hide();
    if (show) {
        show->Redraw();
        show->Show();
    }
}

void DownloadWindow::SetProgress(uint64_t completed, uint64_t total) { taskbar->SetProgress(completed, total); }

const std::vector<uint64_t>& DownloadWindow::SpeedChoices() {
    static const std::vector<uint64_t> choices = {0, 10u << 20, 5u << 20, 2u << 20, 1u << 20, 500u << 10};
    return choices;
}

void DownloadWindow::SetMaxSpeed(uint64_t bytesPerSecond) {
    maxSpeed = bytesPerSecond;
    PlayerSettings settings = PlayerSettings::Load(SettingsPath());
    settings.SetMaxSpeed(bytesPerSecond);
    settings.Save(SettingsPath());
    {
        wxCriticalSectionLocker locker(lock);
        if (downloadThread) downloadThread->SetMaxSpeed(bytesPerSecond);
    }
    AppServices::GetLogger()->DebugLog("Download speed limit : " +
                                       (bytesPerSecond ? SpeedText::Format(bytesPerSecond) : wxString("none")));
    if (rateShown) ShowRate(lastSpeed);
}

void DownloadWindow::ShowRate(uint64_t speed) {
    lastSpeed = speed;
    rateShown = true;
    if (!rateLabel) return;
    wxString text = DownloadWindowHelper::FormatSpeed(rateTemplate, speed);
    if (maxSpeed != 0) {
        wxString limit = TextOr("S_RATE_LIMIT", "(limit #{limit})");
        limit.Replace("#{limit}", SpeedText::Format(maxSpeed));
        text += " " + limit;
    }
    rateLabel->SetLabel(text);
    // The label grows to its text towards the right; keep its right edge
    // where the layout put it, so it grows into the free space on its left.
    const wxRect box = rateLabel->GetRect();
    if (box.GetRight() + 1 != rateRightEdge) rateLabel->Move(rateRightEdge - box.width, box.y);
}

wxString DownloadWindow::GetRateText() const { return rateLabel ? rateLabel->GetLabel() : wxString(); }

void DownloadWindow::OnContextMenu(wxContextMenuEvent&) { ShowSpeedMenu(); }

void DownloadWindow::ShowSpeedMenu() {
    if (!frame || firstSpeedId == wxID_NONE) return;
    wxMenu menu;
    const std::vector<uint64_t>& choices = SpeedChoices();
    bool listed = false;
    for (size_t i = 0; i < choices.size(); ++i) {
        const wxString label = choices[i] == 0 ? TextOr("S_UNLIMITED", "Unlimited") : SpeedText::Format(choices[i]);
        wxMenuItem* item = menu.AppendRadioItem(firstSpeedId + static_cast<int>(i), label);
        if (choices[i] == maxSpeed) {
            item->Check();
            listed = true;
        }
    }
    // A limit given on the command line that the menu does not offer.
    if (!listed) {
        const int id = firstSpeedId + static_cast<int>(choices.size());
        menu.AppendRadioItem(id, SpeedText::Format(maxSpeed))->Check();
    }
    frame->PopupMenu(&menu);
}

void DownloadWindow::OnSpeedChoice(wxCommandEvent& event) {
    const int index = event.GetId() - firstSpeedId;
    const std::vector<uint64_t>& choices = SpeedChoices();
    if (index >= 0 && static_cast<size_t>(index) < choices.size()) SetMaxSpeed(choices[static_cast<size_t>(index)]);
}
