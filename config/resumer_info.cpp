/*
 * Derives local file names from urls and finds entries by url. SetDownloadDir fills localPath only
 * for the entries present at that moment, so entries added later need another call.
 */
#include "config/resumer_info.h"

#include <wx/filename.h>

wxString ResumerInfo::FileNameOfUrl(const wxString& url) {
    size_t cut = url.find_last_of("/\\");
    return cut == wxString::npos ? url : url.Mid(cut + 1);
}

void ResumerInfo::SetDownloadDir(const wxString& folder) {
    downloadDir = folder;
    for (ResumeEntry& entry : entries) entry.localPath = wxFileName(folder, FileNameOfUrl(entry.url)).GetFullPath();
}

// The pointer leads into the entries vector, so adding entries can invalidate it.
ResumeEntry* ResumerInfo::FindByUrl(const wxString& url) {
    for (ResumeEntry& entry : entries) {
        if (entry.url.CmpNoCase(url) == 0) return &entry;
    }
    return nullptr;
}
