#pragma once

#include "log/c_handle.h"
#include "net/curler.h"

#include <wx/string.h>

#include <chrono>
#include <cstddef>
#include <cstdint>

class DownloadItem;

// One transfer of one range of a file, on one connection: the bytes
// [start, asked) were asked for, those before `pos` are written, and the
// transfer stops at `end`, which moves back when the rest of its range is
// handed to another connection. The download thread's alone.
class Connection {
public:
    using Clock = std::chrono::steady_clock;

    Connection(void* owner_, DownloadItem* item_, uint64_t start_, uint64_t end_)
        : owner(owner_), item(item_), start(start_), pos(start_), end(end_), asked(end_) {}

    uint64_t Left() const { return end > pos ? end - pos : 0; }

    void* owner;
    // The run's name for it, unique while the run lasts.
    int id = 0;
    DownloadItem* item;
    CurlEasyPtr handle;
    uint64_t start;
    uint64_t pos;
    uint64_t end;
    uint64_t asked;

    // The answer's headers were looked at, and whether its body may be written.
    bool checked = false;
    bool accepted = false;
    // Why the answer was refused; empty when it was not.
    wxString rejectReason;
    // The answer is another version of the file than the one sized.
    bool changedFile = false;
    // The server sent the whole file instead of the range.
    bool rangeIgnored = false;
    // The transfer was ended on purpose at `end`.
    bool reachedEnd = false;
    // A write to the file failed, with this errno.
    int writeError = 0;

    // libcurl holds it paused for the hooks' pause.
    bool paused = false;
    // The write callback held a block back for the speed limit; libcurl
    // keeps it and stops reading until the limit lets it go.
    bool paced = false;
    size_t heldLength = 0;

    // The last time a byte arrived.
    Clock::time_point lastData;
    // When the answer's first bytes were written (zero before).
    Clock::time_point firstData;
};
