#include "core/app_services.h"
#include "download/thread.h"
#include "download/threader.h"
#include "support/log_capture.h"
#include "support/temp_dir.h"
#include "support/wx_environment.h"

#include <gtest/gtest.h>
#include <wx/thread.h>
#include <wx/utils.h>

#include <atomic>
#include <memory>
#include <string>

namespace {

// wxThread needs the toolkit's thread module; no GUI is involved.
const auto* const kEnv = ::testing::AddGlobalTestEnvironment(new WxBaseEnvironment);

// What the probe thread did, outliving the detached object.
struct Probe {
    std::atomic<int> starts{0}, pauses{0}, resumes{0}, stops{0};
    std::atomic<long> passes{0};
    std::atomic<bool> destroyed{false};
    std::atomic<bool> finishBody{false};
    bool stopAnswer = true;
};

// Loops at its safe point until deleted, or returns as soon as finishBody is
// set; clears the owner's pointer like the real workers.
class ProbeThread : public Thread {
public:
    ProbeThread(Probe* probe_, ProbeThread** ref_, wxCriticalSection* lock_)
        : probe(probe_), ref(ref_), lock(lock_) {}
    ~ProbeThread() override {
        wxCriticalSectionLocker locker(*lock);
        *ref = nullptr;
        probe->destroyed = true;
    }
    bool OnStart() override { ++probe->starts; return true; }
    bool OnPause() override { ++probe->pauses; return true; }
    bool OnResume() override { ++probe->resumes; return true; }
    bool OnStop() override { ++probe->stops; return probe->stopAnswer; }

protected:
    ExitCode Entry() override {
        while (!TestDestroy() && !probe->finishBody) {
            ++probe->passes;
            wxMilliSleep(1);
        }
        return nullptr;
    }

private:
    Probe* probe;
    ProbeThread** ref;
    wxCriticalSection* lock;
};

// The owner side: one pointer and its critical section, as the window keeps.
class ThreaderTest : public ::testing::Test {
protected:
    void TearDown() override {
        // Never leave a worker running past the test.
        if (Current()) Threader(Ref(), &lock).Stop();
    }

    Thread** Ref() { return reinterpret_cast<Thread**>(&thread); }
    ProbeThread* Current() {
        wxCriticalSectionLocker locker(lock);
        return thread;
    }
    void Make() { thread = new ProbeThread(&probe, &thread, &lock); }
    void WaitUntilGone() {
        while (Current()) wxMilliSleep(1);
    }
    std::string LogText() { return captured.Text(); }

    LogCapture captured;
    wxCriticalSection lock;
    ProbeThread* thread = nullptr;
    Probe probe;
};

TEST_F(ThreaderTest, NullPointerAnswersFalseToEveryCommand) {
    EXPECT_FALSE(Threader(Ref(), &lock).Start());
    EXPECT_FALSE(Threader(Ref(), &lock).Pause());
    EXPECT_FALSE(Threader(Ref(), &lock).Resume());
    EXPECT_FALSE(Threader(Ref(), &lock).Stop());
}

TEST_F(ThreaderTest, StartTwiceRunsOnceAndStopAnswersOnStop) {
    Make();
    probe.stopAnswer = false;
    EXPECT_TRUE(Threader(Ref(), &lock).Start());
    EXPECT_TRUE(thread->created);
    EXPECT_TRUE(Threader(Ref(), &lock).Start());
    EXPECT_EQ(probe.starts, 1);

    // Resume on a running thread: refused, and not worth a log line.
    EXPECT_FALSE(Threader(Ref(), &lock).Resume());
    EXPECT_EQ(probe.resumes, 0);

    EXPECT_FALSE(Threader(Ref(), &lock).Stop());  // OnStop's answer
    EXPECT_EQ(probe.stops, 1);
    EXPECT_TRUE(probe.destroyed);
    EXPECT_EQ(Current(), nullptr);
    EXPECT_EQ(LogText(), "");
}

TEST_F(ThreaderTest, PauseResumeAndStopWhilePaused) {
    Make();
    ASSERT_TRUE(Threader(Ref(), &lock).Start());
    while (probe.passes == 0) wxMilliSleep(1);

    EXPECT_TRUE(Threader(Ref(), &lock).Pause());
    EXPECT_TRUE(Threader(Ref(), &lock).Pause());  // already paused
    EXPECT_EQ(probe.pauses, 1);
    // The body parks at its next safe point and makes no more passes.
    wxMilliSleep(50);
    const long parked = probe.passes;
    wxMilliSleep(50);
    EXPECT_EQ(probe.passes, parked);

    EXPECT_TRUE(Threader(Ref(), &lock).Resume());
    EXPECT_EQ(probe.resumes, 1);
    while (probe.passes == parked) wxMilliSleep(1);

    ASSERT_TRUE(Threader(Ref(), &lock).Pause());
    EXPECT_TRUE(Threader(Ref(), &lock).Stop());
    // Stop came back only once the destructor had cleared the pointer.
    EXPECT_TRUE(probe.destroyed);
    EXPECT_EQ(Current(), nullptr);
    EXPECT_EQ(probe.stops, 1);
    EXPECT_FALSE(Threader(Ref(), &lock).Stop());  // nothing left to stop
    EXPECT_EQ(LogText(), "");
}

TEST_F(ThreaderTest, CommandsOnAFinishedThread) {
    Make();
    probe.finishBody = true;
    ASSERT_TRUE(Threader(Ref(), &lock).Start());
    WaitUntilGone();
    EXPECT_FALSE(Threader(Ref(), &lock).Pause());
    EXPECT_FALSE(Threader(Ref(), &lock).Resume());
    EXPECT_FALSE(Threader(Ref(), &lock).Stop());
    EXPECT_EQ(probe.pauses + probe.resumes + probe.stops, 0);
}

TEST_F(ThreaderTest, CommandsOnAThreadNotStarted) {
    Make();
    EXPECT_FALSE(Threader(Ref(), &lock).Pause());
    EXPECT_FALSE(Threader(Ref(), &lock).Resume());
    EXPECT_FALSE(Threader(Ref(), &lock).Stop());
    EXPECT_EQ(probe.pauses + probe.resumes + probe.stops, 0);
    EXPECT_FALSE(thread->created);
    delete thread;  // never created, so it is ours to delete
    EXPECT_EQ(Current(), nullptr);
}

}  // namespace
