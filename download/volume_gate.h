#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <set>
#include <string>

// Where the download tells an extraction running beside it which files are
// whole on disk and checked. Any thread.
class VolumeGate {
public:
    // The file at `path` (as the file system names it) is whole and checked.
    void Arrived(const std::string& path);
    // Nothing more will arrive: the download ended, with every file
    // (complete) or not.
    void Close(bool complete);
    bool Has(const std::string& path) const;
    bool IsClosed() const;
    bool IsComplete() const;
    // Waits until something arrived or the gate closed after change `seen`,
    // at most `timeout`; answers the number of the last change.
    uint64_t Wait(uint64_t seen, std::chrono::milliseconds timeout);

private:
    mutable std::mutex mutex;
    std::condition_variable changed;
    std::set<std::string> arrived;
    bool closed = false;
    bool complete = false;
    uint64_t changes = 0;
};
