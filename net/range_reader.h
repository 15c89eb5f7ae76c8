#pragma once

#include <wx/string.h>

#include <atomic>
#include <cstdint>
#include <memory>
#include <string>

class ConnectionShare;

// Reads small byte ranges of a file on a server into memory (an archive's
// end records and directory, before any of it is downloaded). Blocking; for
// a worker thread. A server that answers a range with the whole file is
// told apart at its first byte and the transfer is cut there, so it costs
// a few bytes, not the file.
class RangeReader {
public:
    enum class Result {
        Read,     // `bytes` holds the range (shorter only where the file ends)
        Ignored,  // the server does not serve ranges
        Failed,   // the transfer or the answer failed; `problem` says why
    };

    explicit RangeReader(std::shared_ptr<ConnectionShare> share_ = nullptr) : share(std::move(share_)) {}

    Result Read(const wxString& url, uint64_t offset, uint64_t length, std::string& bytes, std::string& problem,
                const std::atomic<bool>& cancel);

private:
    std::shared_ptr<ConnectionShare> share;
};
