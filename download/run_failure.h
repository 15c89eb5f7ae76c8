#pragma once

#include <wx/string.h>

class DownloadItem;

// Ends a download run as a failure: its language key and what its text
// names. Thrown by the engine's parts; DownloadThread posts it as the run's
// DownloadFailed.
struct RunFailure {
    wxString key;
    wxString detail;

    // The file changed on the server since it was sized (its name).
    static RunFailure FileChanged(const DownloadItem& item);
    // Writing the file failed with errno error (its folder).
    static RunFailure WriteFailed(int error, const DownloadItem& item);
};
