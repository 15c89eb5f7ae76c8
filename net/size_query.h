#pragma once

#include <wx/string.h>

#include <atomic>
#include <memory>
#include <vector>

class ConnectionShare;

// Asks the servers for the sizes of many files: one HEAD request per file,
// several at a time over one multi handle, so connections are reused and a
// thousand small answers take a fraction of a second instead of a round
// trip each. Blocking; the window runs it on a worker thread.
class SizeQuery {
public:
    // One answer per url, in order, as CURLer::QueryContentLength gives it:
    // the announced size, -1 when the server sent none, 0 on a failure
    // (logged). Ends early, answering 0 for the rest, when cancel turns true.
    // When `answered` is given, it tells per url whether the server
    // answered, which tells a file of 0 bytes from a failure. With a share,
    // the connections stay there for the downloads that follow.
    static std::vector<double> QueryAll(const std::vector<wxString>& urls, const std::atomic<bool>& cancel,
                                        int parallel = 8, std::vector<bool>* answered = nullptr,
                                        std::shared_ptr<ConnectionShare> share = nullptr);

    // The same, and for a file whose server gave no answer, its other
    // sources in turn (mirrors[i] of urls[i]; fewer lists than urls is
    // fine): the first that answers gives the size.
    static std::vector<double> QueryWithMirrors(const std::vector<wxString>& urls,
                                                const std::vector<std::vector<wxString>>& mirrors,
                                                const std::atomic<bool>& cancel, int parallel = 8,
                                                std::vector<bool>* answered = nullptr,
                                                const std::shared_ptr<ConnectionShare>& share = nullptr);
};
