/*
 * Decides whether a download may start in a folder, asking or telling the person through the ask
 * callback. Check makes the folder usable and settles what happens to files already there, writing
 * the outcome into the downloadedSize of the shared resume record's entries. HasRoom compares the
 * bytes needed with the free space and leaves the record alone. The static helpers word the
 * shortage message, which FailureText also uses for extractions, and shape folder paths.
 */
#include "window/folder_check.h"

#include "config/box_caption.h"
#include "config/multi_lang.h"
#include "config/resume_entry.h"
#include "config/resumer_info.h"
#include "core/app_services.h"
#include "download/block_checker.h"
#include "download/download_item.h"
#include "log/logger.h"
#include "window/failure_text.h"
#include "window/message_styles.h"
#include "window/progress_format.h"

#include <wx/filefn.h>
#include <wx/filename.h>
#include <wx/msgdlg.h>
#include <wx/utils.h>

#include <algorithm>

// The two pointers are kept, not owned, so the language texts and the record must outlive this
// object.
FolderCheck::FolderCheck(const MultiLang* texts_, ResumerInfo* record_, Ask ask_)
    : texts(texts_), record(record_), ask(std::move(ask_)) {}

wxString FolderCheck::Text(const wxString& key) const { return texts->GetText(key); }

wxString FolderCheck::FolderText(const wxString& key, const wxString& folder) const {
    wxString text = Text(key);
    text.Replace("#{folder}", folder);
    return text;
}

wxString FolderCheck::Caption(BoxCaption::Kind kind) const { return BoxCaption::Of(*texts, kind); }

// The steps run from cheap to destructive: empty name, creation, write access, then the question
// about existing files. Every refusal but the person's own is announced through ask before false
// is returned.
bool FolderCheck::Check(const wxString& folder, bool full, bool* wantFocus) {
    // wantFocus is only ever set to true, and only here, so the caller must initialise it. It may
    // be null.
    if (folder.empty()) {
        ask(Text("S_CANNOT_MKDIR"), Caption(BoxCaption::Kind::Error), MessageStyles::kWarning);
        if (wantFocus) *wantFocus = true;
        return false;
    }
    // The short check ends here, with neither the disk nor the record touched.
    if (!full) return true;
    // wxPATH_MKDIR_FULL also makes missing parent folders, so a nested path may be entered that
    // does not exist yet.
    if (!wxFileName::DirExists(folder) && !wxFileName::Mkdir(folder, 0777, wxPATH_MKDIR_FULL)) {
        ask(FolderText("S_CANNOT_MKDIR", folder), Caption(BoxCaption::Kind::Error), MessageStyles::kWarning);
        return false;
    }
    if (!wxFileName::DirExists(folder) || !wxFileName::IsDirWritable(folder)) {
        ask(FolderText("S_CANNOT_WRITEDIR", folder), Caption(BoxCaption::Kind::Error), MessageStyles::kWarning);
        return false;
    }
    // Counts from a resume record belong to the files of its own folder: a
    // file that is not in this one starts from its first byte.
    for (ResumeEntry& entry : record->GetEntries()) {
        if (!wxFileName(folder, ResumerInfo::FileNameOfUrl(entry.url)).FileExists()) entry.downloadedSize = 0;
    }
    const std::vector<wxString> existing = ExistingFiles(folder);
    // Nothing to ask: with none of the files present, the loop above has already set every count
    // to zero.
    if (existing.empty()) return true;

    const int answer = ask(Text("S_RESUME"), Caption(BoxCaption::Kind::Resume), MessageStyles::kAskInformation);
    if (answer == wxNO) {
        for (const wxString& path : existing) {
            // The companion files of a download go along with it. Either may be absent, hence the
            // existence test.
            for (const wxString& beside : {DownloadItem::RangeFilePath(path), BlockChecker::StatePath(path)})
                if (wxFileExists(beside)) wxRemoveFile(beside);
            // A file that cannot be removed stops the start. Those deleted before it stay deleted,
            // and the next full check sets their counts to zero because they are missing.
            if (!wxRemoveFile(path)) {
                ask(Text("S_CANNOT_REMOVE"), Caption(BoxCaption::Kind::Error), MessageStyles::kError);
                return false;
            }
        }
        for (ResumeEntry& entry : record->GetEntries()) entry.downloadedSize = 0;
        return true;
    }
    if (answer == wxYES) {
        // The length on disk overrides the recorded count: an entry recorded at 700 bytes whose
        // file holds 500 continues from 500.
        for (ResumeEntry& entry : record->GetEntries()) {
            const wxFileName file(folder, ResumerInfo::FileNameOfUrl(entry.url));
            if (file.FileExists()) entry.downloadedSize = static_cast<int64_t>(file.GetSize().GetValue());
        }
        return true;
    }
    // Any answer other than yes or no cancels the start without a further message; the files stay
    // as they are.
    return false;
}

// Looks only for names derived from the record's URLs, so other files in the folder are never
// listed, and never deleted by Check.
std::vector<wxString> FolderCheck::ExistingFiles(const wxString& folder) const {
    std::vector<wxString> existing;
    for (const ResumeEntry& entry : record->GetEntries()) {
        const wxFileName file(folder, ResumerInfo::FileNameOfUrl(entry.url));
        if (file.FileExists()) existing.push_back(file.GetFullPath());
    }
    return existing;
}

bool FolderCheck::HasRoom(const wxString& folder, uint64_t downloadBytes, uint64_t extractBytes,
                          uint64_t freedBytes) {
    wxDiskspaceSize_t total = 0;
    wxDiskspaceSize_t free = 0;
    if (!wxGetDiskSpace(folder, &total, &free)) {
        AppServices::GetLogger()->WarnLog("Free space unknown, the download goes on : " + folder);
        return true;
    }
    // The cap keeps the unsigned subtraction below from taking away more than the download adds.
    // With 100 to download, 300 to extract and 150 freed, freed becomes 100 and needed 300;
    // exactly 300 bytes free is then still refused.
    const uint64_t freed = std::min(freedBytes, downloadBytes);
    const uint64_t needed = downloadBytes + extractBytes - freed;
    const uint64_t freeBytes = static_cast<uint64_t>(free.GetValue());
    if (needed >= freeBytes) {
        // Left empty when nothing is freed, so the log line mentions that part only when it
        // changed the sum.
        const wxString less =
            freed == 0 ? wxString()
                       : wxString::Format(", %llu freed on the way", static_cast<unsigned long long>(freed));
        AppServices::GetLogger()->ErrorLog(wxString::Format(
            "Not enough free disk space : %llu bytes needed (%llu to download, %llu to extract%s), %llu bytes free in ",
            static_cast<unsigned long long>(needed), static_cast<unsigned long long>(downloadBytes),
            static_cast<unsigned long long>(extractBytes), less, static_cast<unsigned long long>(freeBytes)) + folder);
        ask(NoRoomText(texts, "E_NO_ROOM", folder, needed, freeBytes, downloadBytes, extractBytes),
            Caption(BoxCaption::Kind::Error), MessageStyles::kError);
        return false;
    }
    return true;
}

// Any key but "E_NO_ROOM_EXTRACT" gets the wording for a shortage before a download. A text
// without some of the placeholders is fine, as replacing an absent one changes nothing.
wxString FolderCheck::NoRoomText(const MultiLang* texts, const wxString& key, const wxString& folder,
                                 uint64_t needed, uint64_t free, uint64_t download, uint64_t extract) {
    const wxString builtIn =
        key == "E_NO_ROOM_EXTRACT"
            ? "Not enough space in #{folder} to extract the game: it needs #{needed} more and #{free} is free. "
              "Nothing was extracted.\nFree some space, then press the button to extract the downloaded files "
              "again."
            : "Not enough space in #{folder}: the game needs #{needed} there (#{download} to download, "
              "#{extract} to extract) and #{free} is free.\n"
              "Free some space or choose another folder, then press the download button again.";
    wxString text = FailureText::Authored(texts, key, builtIn);
    text.Replace("#{folder}", folder);
    text.Replace("#{needed}", ProgressFormat::HumanReadableSize(needed));
    text.Replace("#{free}", free == 0 ? wxString("0 B") : ProgressFormat::HumanReadableSize(free));
    text.Replace("#{download}", download == 0 ? wxString("0 B") : ProgressFormat::HumanReadableSize(download));
    text.Replace("#{extract}", extract == 0 ? wxString("0 B") : ProgressFormat::HumanReadableSize(extract));
    return text;
}

wxString FolderCheck::NoRoomText(const MultiLang* texts, const wxString& key, const wxString& detail) {
    unsigned long long needed = 0;
    unsigned long long free = 0;
    wxString afterNeeded;
    wxString folder;
    // Only the first two spaces split the detail, so a folder name may contain spaces: "500 200
    // /home/my games" gives 500, 200 and "/home/my games".
    detail.BeforeFirst(' ', &afterNeeded).ToULongLong(&needed);
    afterNeeded.BeforeFirst(' ', &folder).ToULongLong(&free);
    return NoRoomText(texts, key, folder, needed, free);
}

// With '/' and a count of 2, "/home/user/games/download" has its head end after "/home/" and its
// tail start at "/games/download", giving "/home/.../games/download".
wxString FolderCheck::ShortenPath(const wxString& path, wxUniChar separator, int count) {
    // These starting values, the full length here and 0 for the tail, stand when there are fewer
    // than count separators; they overlap, so the path comes back whole.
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
    // Counts down to 1 and reads i - 1, because an unsigned index could never fall below zero to
    // end the loop.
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
    // An unset or empty HOME falls back to the library's own answer.
    if (!wxGetEnv("HOME", &home) || home.empty()) home = wxGetHomeDir();
    // Drops a closing slash so that the join does not double it: "/home/user/" becomes
    // "/home/user/download".
    if (home.length() > 1 && home.EndsWith("/")) home.RemoveLast();
    return home + "/download";
}
