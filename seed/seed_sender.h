#pragma once

#include "download/transfer_figures.h"

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <mutex>
#include <thread>

// The thread that carries the seed reports to the collector, so that the
// window never waits on it. The reporter decides what to report and when and
// queues one job per notification that calls for reports; the sender takes the
// jobs strictly in order and runs each through the send function (the
// report-key request, the encryption and the posts).
//
// When the sender falls behind, a waiting progress job is merged into the
// next progress or end job: the later one reports the bytes counted since the
// last report that was built, so no byte goes uncounted. Start and end jobs
// (start, pause, finish, stop, failure) are never merged, dropped for a
// progress job or reordered. The queue is bounded; a job that finds it full
// is refused and logged (a collector that stalls for longer than a whole
// run of state changes).
//
// Queue and Finish may be called from any thread and never wait on the
// network; the send function runs on the sender thread only.
class SeedSender {
public:
    enum class Kind {
        Start,     // codes 1, 2: report key, then the start report
        Progress,  // code 3: one progress report
        End,       // codes 10, 20, 21, 30: a last progress report and the end report
    };
    struct Job {
        Kind kind = Kind::Progress;
        int code = 0;  // the notification's digits (NotificationCode)
        TransferFigures figures;
    };
    using SendFunction = std::function<void(const Job&)>;

    static constexpr size_t kCapacity = 256;

    explicit SeedSender(SendFunction send);
    // Stop.
    ~SeedSender();
    SeedSender(const SeedSender&) = delete;
    SeedSender& operator=(const SeedSender&) = delete;

    // Queues a job, merging a waiting progress job into it as above; false
    // when the queue is full or the sender has finished.
    bool Queue(const Job& job);
    // The send function tells the sender after each report it has dealt with
    // (sent, failed or skipped), so the unsent count stays exact.
    void ReportDone();

    // Waits until every queued report has been dealt with, or until limit
    // has passed; afterwards no job is accepted and a request under way is
    // cancelled. Answers the number of reports left unsent.
    size_t Finish(std::chrono::milliseconds limit);
    // Waits until the queue is empty and nothing is under way; false after
    // limit. For tests and tools; the window never calls it.
    bool WaitIdle(std::chrono::milliseconds limit);
    // Drops the queued jobs, cancels a request under way and joins the
    // thread: the send function is not called again. Not from the sender's
    // own thread.
    void Stop();

    // Becomes true when the sender is told to give up; the send function
    // hands it to its HTTPS requests.
    const std::atomic<bool>& Cancelling() const { return cancelling; }
    // Reports in the queue or under way.
    size_t Pending() const;

    static size_t ReportsOf(Kind kind) { return kind == Kind::End ? 2 : 1; }

private:
    void Run();

    SendFunction send;
    mutable std::mutex mutex;
    std::condition_variable wake;  // a job or the end for the sender
    std::condition_variable idle;  // the queue ran empty, for the waiters
    std::deque<Job> jobs;
    size_t queuedReports = 0;  // reports of the queued jobs
    size_t inFlightLeft = 0;   // reports of the job under way not yet dealt with
    bool busy = false;         // a job is under way
    bool finished = false;   // no more jobs are taken
    std::atomic<bool> cancelling{false};
    std::thread thread;
};
