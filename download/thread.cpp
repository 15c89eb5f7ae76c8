/*
 * Runs Entry on its own thread and steers it through atomic flags that the owner sets and the body
 * reads in TestDestroy. A paused body sleeps on the parked condition until Resume or RequestStop
 * clears the pause and notifies it.
 */
#include "download/thread.h"

#include "core/app_services.h"
#include "core/stop_error.h"
#include "log/logger.h"

#include <wx/string.h>

#include <system_error>

Thread::~Thread() { StopAndJoin(); }

bool Thread::Start() {
    if (started) return false;
    // Set before the thread exists; set afterwards, it could overwrite the false of a body that
    // had already returned.
    bodyRunning = true;
    try {
        thread = std::thread([this]() {
            Entry();
            bodyRunning = false;
        });
    } catch (const std::system_error& e) {
        bodyRunning = false;
        AppServices::GetLogger()->ErrorLog(wxString("Fail to create thread : ") + e.what());
        return false;
    }
    started = true;
    return true;
}

bool Thread::Pause() {
    if (!bodyRunning || stopWanted) return false;
    // A repeated Pause succeeds without running the hook again.
    if (paused.exchange(true)) return true;
    OnPause();
    return true;
}

bool Thread::Resume() {
    if (!bodyRunning || !paused) return false;
    {
        std::lock_guard<std::mutex> guard(parkLock);
        paused = false;
    }
    parked.notify_all();
    OnResume();
    return true;
}

bool Thread::RequestStop() {
    if (!bodyRunning) return false;
    if (stopWanted.exchange(true)) return true;
    {
        // Clearing the flag under parkLock keeps the wake-up from falling between the body's test
        // of it and its sleep.
        std::lock_guard<std::mutex> guard(parkLock);
        paused = false;
    }
    parked.notify_all();
    OnStop();
    return true;
}

void Thread::Join() {
    if (thread.joinable()) thread.join();
}

void Thread::StopAndJoin() {
    RequestStop();
    Join();
}

bool Thread::TestDestroy() {
    if (paused) {
        std::unique_lock<std::mutex> guard(parkLock);
        parked.wait(guard, [this]() { return !paused || stopWanted; });
    }
    return stopWanted;
}

void Thread::ThrowIfStopRequested() {
    if (TestDestroy()) throw stop_error();
}
