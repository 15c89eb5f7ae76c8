#include "download/block_digester.h"

#include "download/block_digest.h"

#include <fcntl.h>
#include <unistd.h>

BlockDigester::~BlockDigester() {
    {
        std::lock_guard<std::mutex> lock(mutex);
        ending = true;
        queued.clear();
    }
    if (worker.joinable()) worker.join();
}

bool BlockDigester::Submit(int fd, const Job& job) {
    UniqueFd copy(fcntl(fd, F_DUPFD_CLOEXEC, 0));
    if (copy.Get() < 0) return false;
    std::unique_lock<std::mutex> lock(mutex);
    queued.emplace_back(std::move(copy), job);
    ++outstanding;
    if (!running) {
        // The last thread has left its loop (it said so under the lock).
        lock.unlock();
        if (worker.joinable()) worker.join();
        lock.lock();
        running = true;
        worker = std::thread(&BlockDigester::Run, this);
    }
    return true;
}

std::optional<BlockDigester::Done> BlockDigester::Take(bool wait) {
    std::unique_lock<std::mutex> lock(mutex);
    if (wait && outstanding > 0) finished.wait(lock, [this]() { return !done.empty(); });
    if (done.empty()) return std::nullopt;
    Done result = std::move(done.front());
    done.pop_front();
    --outstanding;
    return result;
}

void BlockDigester::Run() {
    std::unique_lock<std::mutex> lock(mutex);
    while (!queued.empty() && !ending) {
        std::pair<UniqueFd, Job> next = std::move(queued.front());
        queued.pop_front();
        lock.unlock();
        Done result;
        result.job = next.second;
        result.digest = ReadBlockDigest(next.first.Get(), next.second.offset, next.second.length, &result.error);
        lock.lock();
        done.push_back(std::move(result));
        finished.notify_all();
    }
    running = false;
}
