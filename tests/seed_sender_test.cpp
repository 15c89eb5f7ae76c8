// The seed sender's queue without a network: a send function that records
// the jobs and holds the sender while a test fills the queue behind it.

#include "download/transfer_figures.h"
#include "seed/seed_sender.h"

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <string>
#include <vector>

namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;
using Kind = SeedSender::Kind;

SeedSender::Job MakeJob(Kind kind, int code, uint64_t fileDone) {
    // Total size and done, speed, file size and done, URL, group.
    return {kind, code, TransferFigures{9000, fileDone, 100, 3000, fileDone, "http://127.0.0.1/f.bin", "g"}};
}

// Records "code:fileDone" per job; holds each job until released.
class Recorder {
public:
    void Send(const SeedSender::Job& job) {
        std::unique_lock<std::mutex> lock(mutex);
        sent.push_back(std::to_string(job.code) + ":" + std::to_string(job.figures.fileDone));
        ++started;
        changed.notify_all();
        changed.wait(lock, [this] { return open; });
    }
    void WaitStarted(int count) {
        std::unique_lock<std::mutex> lock(mutex);
        ASSERT_TRUE(changed.wait_for(lock, 5s, [&] { return started >= count; }));
    }
    void OpenGate() {
        std::lock_guard<std::mutex> lock(mutex);
        open = true;
        changed.notify_all();
    }
    std::vector<std::string> Sent() {
        std::lock_guard<std::mutex> lock(mutex);
        return sent;
    }

private:
    std::mutex mutex;
    std::condition_variable changed;
    std::vector<std::string> sent;
    int started = 0;
    bool open = false;
};

struct SenderFixture : ::testing::Test {
    // A failed check must not leave the sender held at its destruction.
    void TearDown() override { recorder.OpenGate(); }

    Recorder recorder;
    SeedSender sender{[this](const SeedSender::Job& job) { recorder.Send(job); }};
};

TEST_F(SenderFixture, StateJobsKeepTheirOrderAndProgressMerges) {
    struct Step {
        Kind kind;
        int code;
        uint64_t done;
    } steps[] = {
        {Kind::Start, 1, 0},  // under way while the rest queues
        // Merged into one, which the pause then absorbs.
        {Kind::Progress, 3, 100}, {Kind::Progress, 3, 200}, {Kind::Progress, 3, 300}, {Kind::End, 10, 310},
        // Merged into one; a start behind it keeps it.
        {Kind::Start, 2, 310}, {Kind::Progress, 3, 400}, {Kind::Progress, 3, 500}, {Kind::Start, 2, 500},
        {Kind::Progress, 3, 600}, {Kind::Progress, 3, 700}, {Kind::End, 20, 800},
        // A waiting progress job at the end of the queue is sent as it is.
        {Kind::Start, 1, 0}, {Kind::Progress, 3, 50}, {Kind::Progress, 3, 90},
    };
    Clock::duration slowest{};
    for (size_t i = 0; i < sizeof steps / sizeof steps[0]; ++i) {
        const Clock::time_point before = Clock::now();
        EXPECT_TRUE(sender.Queue(MakeJob(steps[i].kind, steps[i].code, steps[i].done)));
        slowest = std::max(slowest, Clock::now() - before);
        if (i == 0) recorder.WaitStarted(1);
    }
    // The caller never waits for the job under way: every job was queued
    // while the first one is still held at the gate.
    EXPECT_EQ(recorder.Sent(), std::vector<std::string>{"1:0"});
    EXPECT_LT(slowest, 5s);
    // Reports of the queue: start 1 under way, end 10 (2), start 2, progress
    // 500, start 2, end 20 (2), start 1, progress 90.
    EXPECT_EQ(sender.Pending(), 1u + 2 + 1 + 1 + 1 + 2 + 1 + 1);

    recorder.OpenGate();
    ASSERT_TRUE(sender.WaitIdle(5s));
    EXPECT_EQ(recorder.Sent(),
              (std::vector<std::string>{"1:0", "10:310", "2:310", "3:500", "2:500", "20:800", "1:0", "3:90"}));
    EXPECT_EQ(sender.Pending(), 0u);
}

TEST_F(SenderFixture, TheQueueIsBoundedAndFinishGivesUpInTime) {
    ASSERT_TRUE(sender.Queue(MakeJob(Kind::Start, 1, 0)));
    recorder.WaitStarted(1);
    for (size_t i = 0; i < SeedSender::kCapacity; ++i) ASSERT_TRUE(sender.Queue(MakeJob(Kind::End, 10, i)));
    // Full: a state job is refused; a progress job still fits nowhere.
    EXPECT_FALSE(sender.Queue(MakeJob(Kind::End, 21, 0)));
    EXPECT_FALSE(sender.Queue(MakeJob(Kind::Progress, 3, 0)));
    EXPECT_FALSE(sender.Cancelling());

    const Clock::time_point before = Clock::now();
    const size_t unsent = sender.Finish(300ms);
    const Clock::duration waited = Clock::now() - before;
    EXPECT_GE(waited, 290ms);
    EXPECT_LT(waited, 10s) << "the job held at the gate was waited for";
    EXPECT_EQ(unsent, 1 + 2 * SeedSender::kCapacity);
    EXPECT_TRUE(sender.Cancelling());
    EXPECT_FALSE(sender.Queue(MakeJob(Kind::Start, 1, 0)));
    recorder.OpenGate();
}

TEST_F(SenderFixture, FinishReturnsAsSoonAsTheQueueIsEmpty) {
    recorder.OpenGate();
    for (int i = 0; i < 5; ++i) ASSERT_TRUE(sender.Queue(MakeJob(Kind::Start, 1, 0)));
    const Clock::time_point before = Clock::now();
    // A limit far beyond the watchdog: answering in time means it returned
    // on the empty queue, not at its limit.
    EXPECT_EQ(sender.Finish(120s), 0u);
    EXPECT_LT(Clock::now() - before, 60s);
    EXPECT_EQ(recorder.Sent().size(), 5u);
}

}  // namespace
