#pragma once

#include "log/c_handle.h"
#include "net/curler.h"

#include <wx/string.h>

#include <chrono>
#include <cstddef>
#include <cstdint>

class DownloadItem;

// One transfer of one range of a file, on one connection (its range is the
// SegmentPlan's, under its id): the handle and what its answer showed. The
// download thread's alone.
class Connection {
public:
    using Clock = std::chrono::steady_clock;

    Connection(void* owner_, DownloadItem* item_) : owner(owner_), item(item_) {}

    void* owner;
    // The run's name for it, unique while the run lasts.
    int id = 0;
    DownloadItem* item;
    // Which of the file's sources it fetches from (0: its first URL; see
    // SourceSelector).
    unsigned source = 0;
    CurlEasyPtr handle;

    // The answer's headers were looked at.
    bool checked = false;
    // Why the answer was refused; empty when it was not.
    wxString rejectReason;
    // The answer is another version of the file than the one sized.
    bool changedFile = false;
    // The server sent the whole file instead of the range.
    bool rangeIgnored = false;
    // A write to the file failed, with this errno.
    int writeError = 0;

    // libcurl holds it paused for the hooks' pause.
    bool paused = false;
    // The write callback held a block back for the speed limit; libcurl
    // keeps it and stops reading until the limit lets it go.
    bool paced = false;
    size_t heldLength = 0;

    // The last time a byte arrived (or, before the first, when the
    // silence began), and when this transfer began.
    Clock::time_point lastData;
    Clock::time_point begun;
    // When the answer's first bytes were written (zero before).
    Clock::time_point firstData;
};
