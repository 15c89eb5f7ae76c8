#pragma once

#include <wx/string.h>

#include <atomic>

// Whether the network and the server are there: fetches a small document
// (the configuration document) within the fetch limits of CURLer, up to
// three times unless a time limit expired, logging a failure once. A stop
// flag that turns true ends it at once.
class ConnectivityProbe {
public:
    ConnectivityProbe(const wxString& url, const std::atomic<bool>* stop);

    // True when the document came; false when it did not or a stop came
    // (the caller tells them apart by its flag).
    bool Check() const;

private:
    wxString url;
    const std::atomic<bool>* stop;
};
