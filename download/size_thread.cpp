#include "download/size_thread.h"

#include "download/thread_events.h"
#include "download/uncompress_thread.h"
#include "net/size_query.h"

#include <wx/event.h>

#include <utility>

SizeThread::SizeThread(const std::vector<wxString>& urls_, wxEvtHandler* window_,
                       const std::vector<wxString>& archives_, std::shared_ptr<ConnectionShare> share_)
    : urls(urls_), window(window_), archives(archives_), share(std::move(share_)) {}

SizeThread::~SizeThread() { StopAndJoin(); }

void SizeThread::Entry() {
    std::vector<double> sizes;
    try {
        sizes = SizeQuery::QueryAll(urls, StopFlag(), 8, nullptr, share);
    } catch (const std::exception&) {
        // Answers of 0 say "no size" for every file; the owner reports it.
    }
    sizes.resize(urls.size(), 0.0);
    uint64_t extraction = 0;
    try {
        if (!TestDestroy()) extraction = UncompressThread::SpaceNeeded(archives);
    } catch (const std::exception&) {
        // Unknown: the check before the extraction counts it.
    }
    auto* event = new wxThreadEvent(wxEVT_THREAD, ThreadEvents::SizesDoneId());
    event->SetExtraLong(static_cast<long>(extraction));
    event->SetPayload(sizes);
    wxQueueEvent(window, event);
}
