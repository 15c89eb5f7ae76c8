#include "download/size_thread.h"

#include "download/thread_events.h"
#include "net/size_query.h"

#include <wx/event.h>

SizeThread::SizeThread(const std::vector<wxString>& urls_, wxEvtHandler* window_) : urls(urls_), window(window_) {}

SizeThread::~SizeThread() { StopAndJoin(); }

void SizeThread::Entry() {
    std::vector<double> sizes;
    try {
        sizes = SizeQuery::QueryAll(urls, StopFlag());
    } catch (const std::exception&) {
        // Answers of 0 say "no size" for every file; the owner reports it.
    }
    sizes.resize(urls.size(), 0.0);
    auto* event = new wxThreadEvent(wxEVT_THREAD, ThreadEvents::SizesDoneId());
    event->SetPayload(sizes);
    wxQueueEvent(window, event);
}
