/*
 * Runs queued report jobs one at a time on a thread of its own. Queue fills a deque under the
 * mutex and wakes Run, which takes the front job, unlocks and hands it to the send function, so
 * callers can go on queueing during a slow post. Pending adds the reports still queued to those
 * left of the running job. Finish ends the intake and leaves the thread to end by itself; Stop,
 * which the destructor calls, also joins it.
 */
#include "seed/seed_sender.h"

#include <utility>

SeedSender::SeedSender(SendFunction sendFunction) : send(std::move(sendFunction)) {
    // Started in the body, once the mutex, conditions and counters that Run uses exist.
    thread = std::thread([this] { Run(); });
}

SeedSender::~SeedSender() { Stop(); }

void SeedSender::Stop() {
    {
        std::lock_guard<std::mutex> lock(mutex);
        finished = true;
    }
    cancelling = true;
    wake.notify_all();
    if (thread.joinable()) thread.join();
}

bool SeedSender::Queue(const Job& job) {
    const Kind kind = job.kind;
    {
        std::lock_guard<std::mutex> lock(mutex);
        if (finished) return false;
        const bool progressWaits = !jobs.empty() && jobs.back().kind == Kind::Progress;
        if (kind == Kind::Progress && progressWaits) {
            // The newer figures count every byte since the last report built.
            jobs.back() = job;
            return true;
        }
        // Done before the capacity check: with 256 jobs queued and a progress job last, the end
        // job makes its own room.
        if (kind == Kind::End && progressWaits) {
            // The end's own progress report covers the waiting one's bytes.
            jobs.pop_back();
            queuedReports -= ReportsOf(Kind::Progress);
        }
        if (jobs.size() >= kCapacity) return false;
        jobs.push_back(job);
        queuedReports += ReportsOf(kind);
    }
    wake.notify_one();
    return true;
}

void SeedSender::ReportDone() {
    std::lock_guard<std::mutex> lock(mutex);
    if (inFlightLeft > 0) --inFlightLeft;
}

size_t SeedSender::Pending() const {
    std::lock_guard<std::mutex> lock(mutex);
    return queuedReports + inFlightLeft;
}

size_t SeedSender::Finish(std::chrono::milliseconds limit) {
    size_t left = 0;
    {
        std::unique_lock<std::mutex> lock(mutex);
        idle.wait_for(lock, limit, [this] { return finished || (jobs.empty() && !busy); });
        finished = true;
        left = queuedReports + inFlightLeft;
    }
    cancelling = true;
    wake.notify_all();
    return left;
}

bool SeedSender::WaitIdle(std::chrono::milliseconds limit) {
    std::unique_lock<std::mutex> lock(mutex);
    return idle.wait_for(lock, limit, [this] { return jobs.empty() && !busy; });
}

void SeedSender::Run() {
    for (;;) {
        Job job;
        {
            std::unique_lock<std::mutex> lock(mutex);
            wake.wait(lock, [this] { return finished || !jobs.empty(); });
            if (finished) break;
            job = std::move(jobs.front());
            jobs.pop_front();
            // Both counters change under one lock, so Pending stays level: an end job moves 2 from
            // queued to in flight.
            queuedReports -= ReportsOf(job.kind);
            inFlightLeft = ReportsOf(job.kind);
            busy = true;
        }
        try {
            send(job);
        } catch (...) {
            // Reporting never ends the sender; the send function logs its own failures.
        }
        {
            std::lock_guard<std::mutex> lock(mutex);
            inFlightLeft = 0;
            busy = false;
        }
        idle.notify_all();
    }
    // Wakes a Finish still waiting when Stop ended the loop.
    idle.notify_all();
}
