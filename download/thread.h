#pragma once

// Workers never touch a control: they queue events (wxQueueEvent) carrying
// value copies of their state, and the GUI thread does all drawing. A worker
// may log; the logger is thread-safe.

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <thread>

// Base of the workers (sizes, download, extraction). The object belongs to
// one owner, which starts it, may pause, resume and stop it, and joins it
// once the worker's last event has arrived (the body posts it as its last
// act, so the join is short). Nothing here ever waits for the body except
// Join and the destructor.
//
// Pause and stop are cooperative: the body calls TestDestroy() (or
// ThrowIfStopRequested()) at every safe point; it parks there while paused
// and learns of a stop there. The hooks run on the caller's thread after
// the flag changed, to wake a body that waits on something else (sockets);
// a hook never waits for the body.
class Thread {
public:
    Thread() = default;
    // Stops and joins a body still running: the owner's last resort.
    // Subclasses call StopAndJoin() in their own destructors, before their
    // members go.
    virtual ~Thread();

    Thread(const Thread&) = delete;
    Thread& operator=(const Thread&) = delete;

    // Runs the body on a new thread. False (logged) when the system gives
    // none or the body ran already; the owner then has no worker to wait for.
    bool Start();
    // The body parks at its next stop point. False when nothing runs.
    bool Pause();
    // Lets a parked body go on. False when it was not paused.
    bool Resume();
    // The body ends at its next stop point (a paused one too) and posts its
    // last event. Never waits. False when nothing runs.
    bool RequestStop();
    // Waits for the body's end; a no-op when it never started or was joined.
    void Join();
    // RequestStop, then Join.
    void StopAndJoin();

    bool IsStarted() const { return started; }
    bool IsPaused() const { return paused.load(); }
    bool IsStopRequested() const { return stopWanted.load(); }
    // True from Start until the body has returned.
    bool IsRunning() const { return bodyRunning.load(); }

protected:
    virtual void Entry() = 0;
    virtual void OnPause() {}
    virtual void OnResume() {}
    // cppcheck-suppress virtualCallInConstructor ; the destructor's stop is the last resort, see there
    virtual void OnStop() {}

    // For the body: parks while paused; true once a stop was asked.
    bool TestDestroy();
    // For the body: raises stop_error on a stop; parks while paused.
    void ThrowIfStopRequested();
    // Set as soon as a stop is asked, for loops that take a flag.
    const std::atomic<bool>& StopFlag() const { return stopWanted; }

private:
    std::thread thread;
    bool started = false;
    std::atomic<bool> bodyRunning{false};
    std::atomic<bool> paused{false};
    std::atomic<bool> stopWanted{false};
    std::mutex parkLock;
    std::condition_variable parked;
};
