// The post-download actions of the download window: starting the configured
// programs (or opening the folder), recording an interrupted download for
// later with its desktop launcher, and cleaning up a discarded one.

#include "window/download_window.h"

#include "config/control_description.h"
#include "config/game_config.h"
#include "config/resume_entry.h"
#include "config/resume_file.h"
#include "config/resumer_info.h"
#include "core/app_services.h"
#include "log/logger.h"
#include "platform/desktop_entry.h"
#include "platform/folder_opener.h"
#include "platform/program_launcher.h"
#include "widgets/regular_window.h"
#include "window/download_window_helper.h"

#include <wx/app.h>
#include <wx/filefn.h>
#include <wx/filename.h>
#include <wx/stdpaths.h>

void DownloadWindow::RunTargets() {
    const wxString downloadDir = resumerInfo->GetDownloadDir();
    const std::vector<wxString> targets = gameConfig->ExecuteTargets(downloadDir);
    if (targets.empty()) {
        FolderOpener::Open(downloadDir);
    } else {
        // Each program starts in its own folder; nobody waits for it, and a
        // failed start is not reported.
        for (const wxString& target : targets) ProgramLauncher::Start(target, wxFileName(target).GetPath());
    }
    if (frame) frame->Close();
}

void DownloadWindow::SaveResumeState(const wxString& path) {
    for (const std::shared_ptr<DownloadItem>& item : items) {
        ResumeEntry* entry = resumerInfo->FindByUrl(item->GetUrl());
        if (!entry) continue;
        entry->fileSize = static_cast<int64_t>(item->GetSize());
        entry->downloadedSize = static_cast<int64_t>(item->GetDownloaded());
    }
    if (!ResumeFile::SaveResumeFile(*resumerInfo, path))
        AppServices::GetLogger()->WarnLog("Fail to record resume information");

    // The launcher is named after the description's "resumer_name" text,
    // taken as it stands; without that control there is no launcher.
    const ControlDescription* name = builder->FindControl("resumer_name");
    if (name) MakeShortcut(name->text);
}

bool DownloadWindow::MakeShortcut(const wxString& name) {
    Logger* logger = AppServices::GetLogger();
    const wxString desktop = DesktopEntry::DesktopFolder();
    if (const int error = DesktopEntry::MakeFolder(desktop)) {
        logger->ErrorLog(wxString::Format("Fail to create instance for making shortcut : %ld", static_cast<long>(error)));
        return false;
    }
    // The same arguments again, each kept whole.
    std::vector<wxString> arguments;
    if (wxTheApp) {
        for (int i = 1; i < wxTheApp->argc; ++i) arguments.push_back(wxTheApp->argv[i]);
    }
    const wxString program = wxStandardPaths::Get().GetExecutablePath();
    const wxString path = wxFileName(desktop, DesktopEntry::FileName(name)).GetFullPath();
    const wxString failure = DesktopEntry::Write(path, name, program, arguments);
    if (!failure.empty()) {
        logger->ErrorLog("Fail to make shortcut : " + failure);
        return false;
    }
    return true;
}

void DownloadWindow::DeleteDownloadedFiles() {
    const wxString downloadDir = resumerInfo->GetDownloadDir();
    for (const ResumeEntry& entry : resumerInfo->GetEntries()) {
        const wxString name = ResumerInfo::FileNameOfUrl(entry.url);
        const wxString path = wxFileName(downloadDir, name).GetFullPath();
        if (wxFileExists(path) && !wxRemoveFile(path))
            AppServices::GetLogger()->WarnLog("Cleanup : Fail to delete file " + name);
    }
}
