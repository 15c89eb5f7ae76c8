// The worker base: one owner starts, pauses, resumes, stops and joins it;
// the hooks run on the owner's side, the body parks at its stop points, and
// nothing but Join and the destructor ever waits for the body.

#include "core/stop_error.h"
#include "download/thread.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <string>
#include <memory>
#include <thread>
#include <vector>

namespace {

using namespace std::chrono_literals;

// Counts its passes through the stop point; ends on a stop, or by itself
// once `finish` is set. Records the hooks in order.
class Probe : public Thread {
public:
    ~Probe() override { StopAndJoin(); }

    std::atomic<long> passes{0};
    std::atomic<bool> finish{false};
    std::atomic<bool> stoppedByRequest{false};
    std::atomic<bool> threw{false};
    std::vector<std::string> hooks;  // owner's thread only
    bool useThrow = false;

    bool WaitForPasses(long atLeast) {
        for (int i = 0; i < 20000 && passes < atLeast; ++i) std::this_thread::sleep_for(1ms);
        return passes >= atLeast;
    }

protected:
    void Entry() override {
        try {
            while (!finish) {
                if (useThrow) {
                    ThrowIfStopRequested();
                } else if (TestDestroy()) {
                    stoppedByRequest = true;
                    return;
                }
                ++passes;
                std::this_thread::sleep_for(1ms);
            }
        } catch (const stop_error&) {
            threw = true;
        }
    }
    void OnPause() override { hooks.push_back("pause"); }
    void OnResume() override { hooks.push_back("resume"); }
    void OnStop() override { hooks.push_back("stop"); }
};

TEST(Thread, CommandsBeforeStartAndAfterTheEndAnswerFalse) {
    Probe probe;
    EXPECT_FALSE(probe.Pause());
    EXPECT_FALSE(probe.Resume());
    EXPECT_FALSE(probe.RequestStop());
    probe.Join();  // never started: nothing to wait for
    EXPECT_FALSE(probe.IsStarted());

    probe.finish = true;
    ASSERT_TRUE(probe.Start());
    EXPECT_FALSE(probe.Start()) << "a body runs once";
    probe.Join();
    EXPECT_FALSE(probe.IsRunning());
    EXPECT_FALSE(probe.Pause());
    EXPECT_FALSE(probe.Resume());
    EXPECT_FALSE(probe.RequestStop());
    EXPECT_TRUE(probe.hooks.empty());
}

TEST(Thread, PauseParksTheBodyAndResumeLetsItGo) {
    Probe probe;
    ASSERT_TRUE(probe.Start());
    ASSERT_TRUE(probe.WaitForPasses(5));
    ASSERT_TRUE(probe.Pause());
    EXPECT_TRUE(probe.Pause()) << "already paused";
    EXPECT_TRUE(probe.IsPaused());
    std::this_thread::sleep_for(50ms);  // the pass under way ends
    const long parked = probe.passes;
    std::this_thread::sleep_for(300ms);
    EXPECT_EQ(probe.passes, parked) << "the body ran on while paused";
    ASSERT_TRUE(probe.Resume());
    EXPECT_FALSE(probe.Resume()) << "not paused any more";
    ASSERT_TRUE(probe.WaitForPasses(parked + 5));
    probe.StopAndJoin();
    EXPECT_TRUE(probe.stoppedByRequest);
    EXPECT_EQ(probe.hooks, (std::vector<std::string>{"pause", "resume", "stop"}));
}

// A stop reaches a parked body too: it wakes, sees the stop and ends; the
// request itself never waits for it.
TEST(Thread, StopWakesAPausedBodyAndNeverWaits) {
    for (bool useThrow : {false, true}) {
        SCOPED_TRACE(useThrow ? "ThrowIfStopRequested" : "TestDestroy");
        Probe probe;
        probe.useThrow = useThrow;
        ASSERT_TRUE(probe.Start());
        ASSERT_TRUE(probe.WaitForPasses(1));
        ASSERT_TRUE(probe.Pause());
        std::this_thread::sleep_for(20ms);
        ASSERT_TRUE(probe.RequestStop());
        probe.RequestStop();  // a second request is harmless, whether or not the body ended yet
        EXPECT_FALSE(probe.Pause()) << "nothing to pause once stopping";
        EXPECT_TRUE(probe.IsStopRequested());
        probe.Join();
        EXPECT_FALSE(probe.IsRunning());
        EXPECT_EQ(probe.threw.load(), useThrow);
        EXPECT_EQ(probe.stoppedByRequest.load(), !useThrow);
        EXPECT_EQ(probe.hooks, (std::vector<std::string>{"pause", "stop"}));
    }
}

// The owner's last resort: destroying a running worker stops and joins it.
TEST(Thread, DestroyingARunningWorkerStopsAndJoinsIt) {
    auto probe = std::make_unique<Probe>();
    ASSERT_TRUE(probe->Start());
    ASSERT_TRUE(probe->WaitForPasses(3));
    ASSERT_TRUE(probe->Pause());
    // Returns only once the parked body was woken, saw the stop and ended
    // (a hang here ends the test by its time limit).
    probe.reset();
    SUCCEED();
}

}  // namespace
