#pragma once

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <map>
#include <mutex>
#include <set>
#include <string>
#include <vector>

// Where the download tells an extraction running beside it which files are
// whole on disk and checked, and where the extraction holds the download
// back so that the disk never holds more than a few volumes beside what is
// extracted: of an archive's volumes the download starts one only within
// a hold of the first one the extraction still needs. The hold applies
// while the extraction works; an extraction that waits for a volume lets
// the next file through, one per look at what arrived, so the two never
// wait on each other. Any thread.
class VolumeGate {
public:
    // Volumes a new archive's hold admits until the extraction has read its
    // directory and set its own.
    static constexpr size_t kFirstHold = 2;

    // An archive's volumes, in order, as the file system names them; its
    // hold is kFirstHold.
    void Hold(const std::vector<std::string>& volumes);
    // The archive whose first volume is `first` admits `most` volumes from
    // the first still needed (0: all of them).
    void SetHold(const std::string& first, size_t most);
    // The extraction needs the volume no more (it deleted it, or an earlier
    // run did).
    void Released(const std::string& path);
    // The extraction ended: nothing holds the download back any more.
    void Unhold();
    // Whether the download may start the file at `path` now.
    bool MayStart(const std::string& path) const;
    // The same, only within the hold: for files fetched ahead, which an
    // extraction waiting for a volume does not let through (the file's own
    // turn comes).
    bool WithinHold(const std::string& path) const;
    // Waits until the file at `path` may start, at most `timeout`.
    void WaitForRoom(const std::string& path, std::chrono::milliseconds timeout);

    // The file at `path` (as the file system names it) is whole and checked.
    void Arrived(const std::string& path);
    // Nothing more will arrive: the download ended, with every file
    // (complete) or not.
    void Close(bool complete);
    bool Has(const std::string& path) const;
    bool IsClosed() const;
    bool IsComplete() const;
    // Waits until something arrived or the gate closed after change `seen`,
    // at most `timeout`; answers the number of the last change. The
    // extraction's: while it waits here, no hold applies.
    uint64_t Wait(uint64_t seen, std::chrono::milliseconds timeout);

private:
    struct Archive {
        std::vector<std::string> volumes;
        std::vector<bool> released;
        size_t most = kFirstHold;
    };
    bool MayStartLocked(const std::string& path, bool waitingCounts) const;

    std::vector<Archive> archives;
    // Of each held volume, its archive and its place there.
    std::map<std::string, std::pair<size_t, size_t>> places;
    bool unheld = false;
    int extractionWaiting = 0;
    // The change the waiting extraction last looked at.
    uint64_t waitingAt = 0;
    mutable std::mutex mutex;
    std::condition_variable changed;
    std::set<std::string> arrived;
    bool closed = false;
    bool complete = false;
    uint64_t changes = 0;
};
