#pragma once

#include "download/extraction_plan.h"
#include "download/uncompress_thread.h"

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <exception>
#include <functional>
#include <mutex>
#include <vector>

struct UncompressThread::SliceRun {
    SliceRun(const ExtractionPlan& plan_, uint64_t first_, uint64_t count_)
        : plan(plan_), first(first_), count(count_) {}
    const ExtractionPlan& plan;
    const uint64_t first;  // archive number of the plan's first entry
    const uint64_t count;  // entries in the archive
    // When set, the archive number of each of the plan's entries (else
    // first + its number in the plan).
    const std::vector<size_t>* numbers = nullptr;
    // When set, told of every entry written and checked or left out, by
    // the worker that did it.
    std::function<void(size_t)> done;
    // Stored entries big enough to be copied in pieces: they share the
    // workers' threads among them.
    size_t bigStored = 0;
    std::atomic<size_t> nextJob{0};
    // Set by the body on a stop request, or by a worker that failed
    // unexpectedly; every worker ends at its next check.
    std::atomic<bool> stop{false};
    std::atomic<uint64_t> written{0};
    std::atomic<bool> damaged{false};
    std::atomic<bool> failed{false};
    std::mutex mutex;
    std::condition_variable wake;
    size_t ended = 0;          // workers done; under mutex
    std::exception_ptr error;  // the first unexpected failure; under mutex
};
