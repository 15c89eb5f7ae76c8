#pragma once

#include "platform/unique_fd.h"

#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <utility>

// Reads blocks back from a file and digests them on a thread of its own, so
// the download thread goes on receiving while SHA-256 runs. The thread
// starts with a job and ends as soon as nothing is queued; the destructor
// drops what is still queued and joins it.
//
// One submitting thread; every call is made from it.
class BlockDigester {
public:
    struct Job {
        size_t block = 0;
        // The submitter's count of restarts: a job of an earlier one is stale.
        uint64_t generation = 0;
        uint64_t offset = 0;
        uint64_t length = 0;
    };
    struct Done {
        Job job;
        std::string digest;  // "" with error when the bytes could not be read
        std::string error;
    };

    BlockDigester() = default;
    ~BlockDigester();
    BlockDigester(const BlockDigester&) = delete;
    BlockDigester& operator=(const BlockDigester&) = delete;

    // Reads through a duplicate of fd, so the caller may close its own.
    // False (nothing queued) when fd cannot be duplicated.
    bool Submit(int fd, const Job& job);
    // A finished job, or nothing; with wait, waits for one while any is
    // under way.
    std::optional<Done> Take(bool wait);
    // Submitted and not taken yet.
    size_t Outstanding() const { return outstanding; }

private:
    void Run();

    std::mutex mutex;
    std::condition_variable finished;
    std::deque<std::pair<UniqueFd, Job>> queued;  // guarded by mutex
    std::deque<Done> done;                        // guarded by mutex
    bool running = false;                         // guarded by mutex
    bool ending = false;                          // guarded by mutex
    size_t outstanding = 0;
    std::thread worker;
};
