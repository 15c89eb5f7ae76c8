/*
 * Builds the failures that name a file or its folder, taken from the item's local path.
 */
#include "download/run_failure.h"

#include "download/download_item.h"

#include <wx/filename.h>

#include <cerrno>

RunFailure RunFailure::FileChanged(const DownloadItem& item) {
    return RunFailure{"E_FILE_CHANGED", wxFileName(item.GetLocalPath()).GetFullName()};
}

RunFailure RunFailure::WriteFailed(int error, const DownloadItem& item) {
    wxString folder = wxFileName(item.GetLocalPath()).GetPath();
    if (folder.empty()) folder = "/";
    // A used-up quota counts as a full disk.
    return RunFailure{error == ENOSPC || error == EDQUOT ? "E_DISK_FULL" : "E_DISK_WRITE", folder};
}
