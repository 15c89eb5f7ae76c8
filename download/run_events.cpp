/*
 * Carries notifications from workers to their handler as wxThreadEvents of one id.
 */
#include "download/run_events.h"

namespace {
// Allocated during static initialisation, before any thread exists.
const int kId = wxNewEventType();
}  // namespace

int RunEvents::Id() { return kId; }

void RunEvents::Post(wxEvtHandler* handler, const RunNotification& notification) {
    auto* event = new wxThreadEvent(wxEVT_THREAD, kId);
    event->SetPayload(notification);
    // The queue takes ownership of the event, so it is not deleted here.
    wxQueueEvent(handler, event);
}

RunNotification RunEvents::Of(const wxThreadEvent& event) {
    return event.GetPayload<RunNotification>();
}
