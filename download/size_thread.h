#pragma once

#include "download/thread.h"

#include <wx/string.h>

#include <memory>
#include <vector>

class ConnectionShare;
class wxEvtHandler;

// Asks the sizes of the files off the GUI thread (several HEADs at a time)
// and posts them as its one and last event, SizesDoneId, with a
// std::vector<double> payload: one answer per URL as SizeQuery gives it. A
// stop ends the queries early; the event still comes, so the owner can join.
// The event's extra long carries what extracting `archives` will need on
// disk, as far as their directories can be read now
// (UncompressThread::SpaceNeeded): reading them is disk work, kept off the
// GUI thread too. With a share, the queries' connections are kept there for
// the download.
class SizeThread : public Thread {
public:
    SizeThread(const std::vector<wxString>& urls, wxEvtHandler* window,
               const std::vector<wxString>& archives = {}, std::shared_ptr<ConnectionShare> share = nullptr);
    ~SizeThread() override;

protected:
    void Entry() override;

private:
    std::vector<wxString> urls;
    wxEvtHandler* window;
    std::vector<wxString> archives;
    std::shared_ptr<ConnectionShare> share;
};
