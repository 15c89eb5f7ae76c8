#pragma once

#include "download/run_notification.h"
#include "download/transfer_figures.h"

#include <wx/string.h>

#include <string>

// A notification flattened into one line of figures and text, as the engine
// driver prints it for the bench scripts: which of the worker's streams it
// belongs to, its digits (NotificationCode), the figures, and the text that
// goes with it (a finished file's URL, the seconds of a count-down, a
// failure's key, the extraction's label; empty otherwise).
struct NotificationLine {
    // "download_status", "download_stopped", "download_complete",
    // "uncompress_status", "uncompress_stopped", "uncompress_complete" or
    // "sizes_known".
    std::string event;
    int code = 0;
    TransferFigures figures;
    wxString message;
    wxString detail;
    // The worker's last notification: its owner may join it.
    bool last = false;

    static NotificationLine Of(const RunNotification& notification);
};
