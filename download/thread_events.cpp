/*
 * Gives each kind of worker message its own event id and delivers Status values under those ids.
 * Each accessor is tied to a fixed slot of kIds, so two sharing an index would become
 * indistinguishable to handlers.
 */
#include "download/thread_events.h"

#include "download/status.h"

namespace {
// Allocated during static initialisation, before any thread exists.
const int kIds[7] = {wxNewEventType(), wxNewEventType(), wxNewEventType(), wxNewEventType(),
                     wxNewEventType(), wxNewEventType(), wxNewEventType()};
}  // namespace

int ThreadEvents::DownloadStatusId() { return kIds[0]; }
int ThreadEvents::DownloadStoppedId() { return kIds[1]; }
int ThreadEvents::DownloadCompleteId() { return kIds[2]; }
int ThreadEvents::UncompressStatusId() { return kIds[3]; }
int ThreadEvents::UncompressStoppedId() { return kIds[4]; }
int ThreadEvents::UncompressCompleteId() { return kIds[5]; }
int ThreadEvents::SizesDoneId() { return kIds[6]; }

void ThreadEvents::Post(wxEvtHandler* handler, int eventId, const Status& status) {
    auto* event = new wxThreadEvent(wxEVT_THREAD, eventId);
    event->SetPayload(status);
    // The queue takes ownership of the event, so it is neither deleted nor touched here
    // afterwards.
    wxQueueEvent(handler, event);
}
