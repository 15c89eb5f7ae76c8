#pragma once

#include <wx/event.h>

class Status;

// Event ids of the workers' wxEVT_THREAD events, allocated once at program
// start. Each event carries a copy of a Status (wxThreadEvent payload); the
// size worker's carries its answers (SizesDoneId). The stopped and complete
// events are each worker's last: its owner joins it on them.
class ThreadEvents {
public:
    static int DownloadStatusId();      // FileStarts, FileContinues, Progress, Paused, FileDone, Failure
    static int DownloadStoppedId();     // DownloadStopped
    static int DownloadCompleteId();    // AllDownloaded
    static int UncompressStatusId();    // ExtractionStarts, ExtractionProgress
    static int UncompressStoppedId();   // ExtractionStopped
    static int UncompressCompleteId();  // ExtractionDone, or ExtractionFailed
    static int SizesDoneId();           // std::vector<double>, one size per URL

    // Queues a copy of the status to the handler (any thread).
    static void Post(wxEvtHandler* handler, int eventId, const Status& status);
};
