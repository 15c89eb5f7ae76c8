#pragma once

#include "platform/unique_fd.h"

#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

// Reads blocks back from a file and digests them on threads of its own, so
// the download thread goes on receiving while SHA-256 runs. A few workers
// (see WorkersFor) take the jobs side by side: one alone falls behind a
// fast link while the file's whole digest holds another core. Each worker
// starts with a job and ends once nothing has been queued for a moment; the
// destructor drops what is still queued and joins them. Finished jobs are
// answered in the order they were submitted.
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

    // The workers for a machine of `cores` (0: unknown): a quarter of them,
    // at least one and at most four, so the download, the file's digest and
    // the server keep theirs.
    static size_t WorkersFor(unsigned cores);

    // workers: at most this many digest side by side (0 counts as 1).
    explicit BlockDigester(size_t workers = WorkersFor(std::thread::hardware_concurrency()));
    ~BlockDigester();
    BlockDigester(const BlockDigester&) = delete;
    BlockDigester& operator=(const BlockDigester&) = delete;

    // Reads through a duplicate of fd, so the caller may close its own.
    // False (nothing queued) when fd cannot be duplicated.
    bool Submit(int fd, const Job& job);
    // The next finished job in the order of submission, or nothing; with
    // wait, waits for it while any is under way.
    std::optional<Done> Take(bool wait);
    // Submitted and not taken yet.
    size_t Outstanding() const { return outstanding; }

private:
    struct Queued {
        uint64_t sequence;
        UniqueFd fd;
        Job job;
    };
    struct Worker {
        std::thread thread;
        bool running = false;  // guarded by mutex; false once it left its loop
    };

    void Run(Worker* self);

    std::mutex mutex;
    std::condition_variable finished;  // a job is done
    std::condition_variable work;      // a job is queued, or the end
    std::deque<Queued> queued;         // guarded by mutex
    std::map<uint64_t, Done> done;     // by sequence, guarded by mutex
    size_t idle = 0;                   // workers waiting for a job, guarded by mutex
    bool ending = false;               // guarded by mutex
    uint64_t nextSubmitted = 0;
    uint64_t nextTaken = 0;
    size_t outstanding = 0;
    std::vector<Worker> workers;  // sized once; slots are reused
};
