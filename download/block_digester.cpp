#include "download/block_digester.h"

#include "download/block_digest.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>

namespace {
// How long an idle worker waits for the next job before it ends: blocks of
// a fast link come every millisecond or so, and a thread per block would
// cost more than its digest.
constexpr auto kLinger = std::chrono::milliseconds(50);
}  // namespace

size_t BlockDigester::WorkersFor(unsigned cores) { return std::clamp<size_t>(cores / 4, 1, 4); }

BlockDigester::BlockDigester(size_t count) : workers(std::max<size_t>(count, 1)) {}

BlockDigester::~BlockDigester() {
    {
        std::lock_guard<std::mutex> lock(mutex);
        ending = true;
        queued.clear();
    }
    work.notify_all();
    for (Worker& worker : workers)
        if (worker.thread.joinable()) worker.thread.join();
}

bool BlockDigester::Submit(int fd, const Job& job) {
    UniqueFd copy(fcntl(fd, F_DUPFD_CLOEXEC, 0));
    if (copy.Get() < 0) return false;
    std::unique_lock<std::mutex> lock(mutex);
    queued.push_back({nextSubmitted++, std::move(copy), job});
    ++outstanding;
    // Enough workers waiting for every queued job: one of them takes it.
    if (queued.size() <= idle) {
        lock.unlock();
        work.notify_one();
        return true;
    }
    // Nobody waiting: a slot whose worker has left its loop (it said so
    // under the lock) takes a new one.
    for (Worker& worker : workers) {
        if (worker.running) continue;
        worker.running = true;
        lock.unlock();
        if (worker.thread.joinable()) worker.thread.join();
        worker.thread = std::thread(&BlockDigester::Run, this, &worker);
        return true;
    }
    return true;  // every worker is busy: one takes it next
}

std::optional<BlockDigester::Done> BlockDigester::Take(bool wait) {
    std::unique_lock<std::mutex> lock(mutex);
    const auto ready = [this]() { return !done.empty() && done.begin()->first == nextTaken; };
    if (wait && outstanding > 0) finished.wait(lock, ready);
    if (!ready()) return std::nullopt;
    Done result = std::move(done.begin()->second);
    done.erase(done.begin());
    ++nextTaken;
    --outstanding;
    return result;
}

void BlockDigester::Run(Worker* self) {
    std::unique_lock<std::mutex> lock(mutex);
    for (;;) {
        if (queued.empty() && !ending) {
            ++idle;
            work.wait_for(lock, kLinger, [this]() { return !queued.empty() || ending; });
            --idle;
        }
        if (queued.empty() || ending) break;
        Queued next = std::move(queued.front());
        queued.pop_front();
        lock.unlock();
        Done result;
        result.job = next.job;
        result.digest = ReadBlockDigest(next.fd.Get(), next.job.offset, next.job.length, &result.error);
        next.fd = UniqueFd();
        lock.lock();
        done.emplace(next.sequence, std::move(result));
        finished.notify_all();
    }
    self->running = false;
}
