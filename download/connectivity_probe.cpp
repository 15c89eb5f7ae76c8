/*
 * Fetches the document into memory and takes any bytes that came, with no stop set, as proof of a
 * connection.
 */
#include "download/connectivity_probe.h"

#include "core/app_services.h"
#include "log/logger.h"
#include "net/curler.h"

#include <stdexcept>
#include <vector>

namespace {
constexpr int kAttempts = 3;
}  // namespace

ConnectivityProbe::ConnectivityProbe(const wxString& url_, const std::atomic<bool>* stop_) : url(url_), stop(stop_) {}

bool ConnectivityProbe::Check() const {
    CURLer probe;
    std::vector<char> bytes;
    for (int attempt = 1; attempt <= kAttempts; ++attempt) {
        try {
            // Bounded by the fetch limits, and by a stop, which the fetch
            // sees within a tenth of a second.
            probe.Fetch(url, bytes, stop);
            break;
        } catch (const CURLer::TimeLimitError& e) {
            // Part of a document would pass the final test, so it is thrown away.
            bytes.clear();
            AppServices::GetLogger()->ErrorLog(wxString("Connection check failed : ") + e.what());
            break;
        } catch (const std::runtime_error& e) {
            // A stop ends the check without logging a failure.
            if (stop && *stop) break;
            if (attempt == kAttempts) {
                bytes.clear();
                AppServices::GetLogger()->ErrorLog(wxString("Connection check failed : ") + e.what());
            }
        }
    }
    // An empty document counts as no connection, and a stop outweighs one that came.
    return !bytes.empty() && !(stop && *stop);
}
