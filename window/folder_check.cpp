/*
 * Decides whether a download may use a folder, asking the person when files of the package are
 * already there. Check runs its tests in order and stops at the first failure, after a message
 * through ask; the button that ask returns decides between keeping and deleting. Keeping files
 * changes the shared resume record, whose entries also supply the file names to look for.
 */
#include "window/folder_check.h"

#include "config/multi_lang.h"
#include "config/resume_entry.h"
#include "config/resumer_info.h"
#include "download/download_item.h"
#include "window/message_styles.h"

#include <wx/filefn.h>
#include <wx/filename.h>
#include <wx/msgdlg.h>
#include <wx/utils.h>

// The texts and the record are held as plain pointers, so both must outlive this object.
FolderCheck::FolderCheck(const MultiLang* texts_, ResumerInfo* record_, Ask ask_)
    : texts(texts_), record(record_), ask(std::move(ask_)) {}

wxString FolderCheck::Text(const wxString& key) const { return texts->GetText(key); }

// Without full only the empty test runs, so nothing on disk is touched. wantFocus is written only
// for an empty folder and is not cleared otherwise, so the caller has to start it at false.
bool FolderCheck::Check(const wxString& folder, bool full, bool* wantFocus) {
    if (folder.empty()) {
        ask(Text("S_CANNOT_MKDIR"), "Error", MessageStyles::kWarning);
        if (wantFocus) *wantFocus = true;
        return false;
    }
    if (!full) return true;
    // wxPATH_MKDIR_FULL also creates missing parent folders.
    if (!wxFileName::DirExists(folder) && !wxFileName::Mkdir(folder, 0777, wxPATH_MKDIR_FULL)) {
        ask(Text("S_CANNOT_MKDIR"), "Error", MessageStyles::kWarning);
        return false;
    }
    // A folder that was there before skips Mkdir, so its write permission has to be tested
    // separately.
    if (!wxFileName::DirExists(folder) || !wxFileName::IsDirWritable(folder)) {
        ask(Text("S_CANNOT_WRITEDIR"), "Error", MessageStyles::kWarning);
        return false;
    }
    const std::vector<wxString> existing = ExistingFiles(folder);
    if (existing.empty()) return true;

    const int answer = ask(Text("S_RESUME"), "Resume", MessageStyles::kAskInformation);
    if (answer == wxNO) {
        // Stops at the first package file that cannot be deleted; the ones before it are already
        // gone by then.
        for (const wxString& path : existing) {
            const wxString ranges = DownloadItem::RangeFilePath(path);
            if (wxFileExists(ranges)) wxRemoveFile(ranges);
            if (!wxRemoveFile(path)) {
                ask(Text("S_CANNOT_REMOVE"), "Error", MessageStyles::kError);
                return false;
            }
        }
        return true;
    }
    if (answer == wxYES) {
        // Entries whose file is missing keep their recorded count. A file of 700 bytes sets its
        // entry to 700, whatever the record said before.
        for (ResumeEntry& entry : record->GetEntries()) {
            const wxFileName file(folder, ResumerInfo::FileNameOfUrl(entry.url));
            if (file.FileExists()) entry.downloadedSize = static_cast<int64_t>(file.GetSize().GetValue());
        }
        return true;
    }
    // Any answer other than Yes or No, such as Cancel, stops the start and leaves files and record
    // as they were.
    return false;
}

std::vector<wxString> FolderCheck::ExistingFiles(const wxString& folder) const {
    std::vector<wxString> existing;
    for (const ResumeEntry& entry : record->GetEntries()) {
        const wxFileName file(folder, ResumerInfo::FileNameOfUrl(entry.url));
        if (file.FileExists()) existing.push_back(file.GetFullPath());
    }
    return existing;
}

bool FolderCheck::HasRoom(const wxString& folder, uint64_t bytes) {
    wxDiskspaceSize_t total = 0;
    wxDiskspaceSize_t free = 0;
    if (!wxGetDiskSpace(folder, &total, &free)) return false;
    if (wxLongLong(static_cast<wxLongLong_t>(bytes)) >= free) {
        ask(Text("E_DISKFULL"), "Error", MessageStyles::kError);
        return false;
    }
    return true;
}

// With '/' and count 2, "/home/user/games/pack/download" gives the head "/home/" and the tail
// "/pack/download", joined as "/home/.../pack/download". With fewer than count separators the head
// stays the full length and the tail starts at 0, so the overlap test returns the path unchanged.
wxString FolderCheck::ShortenPath(const wxString& path, wxUniChar separator, int count) {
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
    // i stays one above the index it reads, because an unsigned counter could not drop below zero
    // to end the loop.
    for (size_t i = path.length(); i > 0; --i) {
        if (path[i - 1] == separator && ++seen == count) {
            tailStart = i - 1;
            break;
        }
    }
    // Head and tail would share characters: "..." would hide nothing and
    // show some of the path twice.
    if (tailStart < headEnd) return path;
    return path.Left(headEnd) + "..." + path.Mid(tailStart);
}

wxString FolderCheck::DefaultFolder() {
    wxString home;
    // HOME takes precedence; the wxWidgets lookup serves only when it is unset or empty.
    if (!wxGetEnv("HOME", &home) || home.empty()) home = wxGetHomeDir();
    // Avoids a doubled slash: "/home/user/" becomes "/home/user/download".
    if (home.length() > 1 && home.EndsWith("/")) home.RemoveLast();
    return home + "/download";
}
