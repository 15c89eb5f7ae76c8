#pragma once

#include "download/run_notification.h"

#include <wx/event.h>

// The workers' notifications travel as wxEVT_THREAD events of one id,
// allocated once at program start, each carrying a copy of its
// RunNotification. A worker's last notification (DownloadDone,
// DownloadStopped, ExtractionStopped, ExtractionDone, ExtractionFailed,
// SizesKnown) is its last act: its owner joins it on it.
class RunEvents {
public:
    static int Id();
    // Queues a copy of the notification to the handler (any thread).
    static void Post(wxEvtHandler* handler, const RunNotification& notification);
    // The notification an event of Id() carries.
    static RunNotification Of(const wxThreadEvent& event);
};
