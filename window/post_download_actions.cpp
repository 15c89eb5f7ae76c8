/*
 * Acts on the download folder and the resume record once a run is over, with each public method a
 * separate step that the caller picks. The folder and the list of files come from the shared
 * ResumerInfo, while the record's file on disk is reached only through resumeRecordPath. Most
 * failures end as a log line and the work goes on, since no later step depends on the one that
 * failed. Saving and discarding are opposites: one writes the record and its launcher, the others
 * remove the files, the record or the launcher.
 */
#include "window/post_download_actions.h"

#include "config/game_config.h"
#include "config/resume_entry.h"
#include "config/resume_file.h"
#include "config/resumer_info.h"
#include "core/app_services.h"
#include "download/block_checker.h"
#include "download/crash_state_writer.h"
#include "download/file_layer.h"
#include "log/logger.h"
#include "platform/desktop_entry.h"
#include "platform/folder_opener.h"
#include "platform/program_launcher.h"

#include <wx/app.h>
#include <wx/filefn.h>
#include <wx/filename.h>
#include <wx/stdpaths.h>

PostDownloadActions::PostDownloadActions(GameConfig* gameConfig_, ResumerInfo* record_,
                                         const wxString& resumeRecordPath_)
    : gameConfig(gameConfig_), record(record_), resumeRecordPath(resumeRecordPath_) {}

void PostDownloadActions::RunTargets() {
    const wxString downloadDir = record->GetDownloadDir();
    const std::vector<wxString> targets = gameConfig->ExecuteTargets(downloadDir);
    if (targets.empty()) {
        FolderOpener::Open(downloadDir);
        return;
    }
    // The folder part of the target's own path becomes its working folder, which need not be the
    // download folder.
    for (const wxString& target : targets) ProgramLauncher::Start(target, wxFileName(target).GetPath());
}

void PostDownloadActions::SaveResumeState(const DownloadItemList& items, const wxString& launcherName) {
    // The run synced every file it completed before it ended.
    if (!CrashStateWriter::SaveFinished(*record, resumeRecordPath, items, FileLayer::Disk()))
        AppServices::GetLogger()->WarnLog("Fail to record resume information");
    // Made even when saving the record failed, which is only logged above; the result of
    // MakeShortcut is not passed on.
    if (!launcherName.empty()) MakeShortcut(launcherName);
}

bool PostDownloadActions::MakeShortcut(const wxString& name) {
    Logger* logger = AppServices::GetLogger();
    const wxString desktop = DesktopEntry::DesktopFolder();
    // Zero means the folder is there; any other value is the error code, and nothing is written
    // then.
    if (const int error = DesktopEntry::MakeFolder(desktop)) {
        logger->ErrorLog(wxString::Format("Fail to create instance for making shortcut : %ld", static_cast<long>(error)));
        return false;
    }
    // The same arguments again, each kept whole.
    std::vector<wxString> arguments;
    if (wxTheApp) {
        // Starts at 1 because argv[0] is the program itself, whose full path is passed separately.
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

void PostDownloadActions::RemoveShortcut(const wxString& name) {
    // Builds the path the same way as MakeShortcut, so the name must be the same one or the
    // launcher is not found.
    const wxString path = wxFileName(DesktopEntry::DesktopFolder(), DesktopEntry::FileName(name)).GetFullPath();
    if (wxFileExists(path) && !wxRemoveFile(path))
        AppServices::GetLogger()->WarnLog("Fail to remove shortcut : " + path);
}

void PostDownloadActions::DeleteDownloadedFiles() {
    const wxString downloadDir = record->GetDownloadDir();
    for (const ResumeEntry& entry : record->GetEntries()) {
        const wxString name = ResumerInfo::FileNameOfUrl(entry.url);
        const wxString path = wxFileName(downloadDir, name).GetFullPath();
        // A file that was never started is simply absent and no error; one that can't be removed
        // is logged and the loop goes on.
        if (wxFileExists(path) && !wxRemoveFile(path))
            AppServices::GetLogger()->WarnLog("Cleanup : Fail to delete file " + name);
        // Looked for whether or not the file itself was there or could be deleted, so a leftover
        // range or state file goes too.
        for (const wxString& beside : {DownloadItem::RangeFilePath(path), BlockChecker::StatePath(path)}) {
            if (wxFileExists(beside) && !wxRemoveFile(beside))
                AppServices::GetLogger()->WarnLog("Cleanup : Fail to delete file " + wxFileName(beside).GetFullName());
        }
    }
}

void PostDownloadActions::DeleteResumeRecord() {
    if (wxFileExists(resumeRecordPath)) wxRemoveFile(resumeRecordPath);
}
