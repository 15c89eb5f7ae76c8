#pragma once

#include <wx/event.h>

// Event ids of the worker threads' wxEVT_THREAD events, allocated once at
// program start. Each event carries a copy of a Status (wxThreadEvent payload).
class ThreadEvents {
public:
    static int DownloadStatusId();      // codes 1, 2, 3, 10, 20, 30
    static int DownloadStoppedId();     // 21
    static int DownloadCompleteId();    // 0
    static int UncompressStatusId();    // 25, 26
    static int UncompressStoppedId();   // 27
    static int UncompressCompleteId();  // 28, or 29 when something failed
};
