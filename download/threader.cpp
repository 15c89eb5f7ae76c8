#include "download/threader.h"

#include "core/app_services.h"
#include "download/thread.h"
#include "log/logger.h"

#include <wx/string.h>
#include <wx/utils.h>

namespace {
void LogThreadError(const char* what, wxThreadError error) {
    AppServices::GetLogger()->ErrorLog(wxString(what) + wxString::Format("%d", static_cast<int>(error)));
}
}  // namespace

Threader::Threader(Thread** ref, wxCriticalSection* lock_) : threadRef(ref), lock(lock_) {}

Threader::~Threader() = default;

bool Threader::Start() {
    wxCriticalSectionLocker locker(*lock);
    Thread* thread = *threadRef;
    if (!thread) return false;
    if (thread->IsAlive()) return true;
    if (!thread->created) {
        wxThreadError error = thread->Create();
        if (error != wxTHREAD_NO_ERROR) {
            LogThreadError("Fail to create thread : ", error);
            return false;
        }
        thread->created = true;
    }
    if (!thread->IsRunning()) {
        wxThreadError error = thread->Run();
        if (error != wxTHREAD_NO_ERROR) {
            LogThreadError("Fail to run thread : ", error);
            return false;
        }
    }
    // Safe even if the body has already returned: its destructor is blocked
    // on the lock we hold.
    return thread->OnStart();
}

bool Threader::Pause() {
    wxCriticalSectionLocker locker(*lock);
    Thread* thread = *threadRef;
    if (!thread) return false;
    if (thread->IsPaused()) return true;
    if (!thread->IsRunning()) return false;
    wxThreadError error = thread->Pause();
    if (error != wxTHREAD_NO_ERROR) {
        LogThreadError("Fail to pause thread : ", error);
        return false;
    }
    return thread->OnPause();
}

bool Threader::Resume() {
    wxCriticalSectionLocker locker(*lock);
    Thread* thread = *threadRef;
    if (!thread) return false;
    if (!thread->IsPaused()) return false;
    wxThreadError error = thread->Resume();
    if (error != wxTHREAD_NO_ERROR) {
        LogThreadError("Failed to resume thread: ", error);
        return false;
    }
    return thread->OnResume();
}

bool Threader::Stop() {
    bool result = false;
    {
        wxCriticalSectionLocker locker(*lock);
        Thread* thread = *threadRef;
        if (!thread) return false;
        if (!thread->IsAlive()) return false;
        result = thread->OnStop();
        // A detached thread is not waited for by Delete; a paused one is
        // resumed so that it reaches TestDestroy() and ends.
        wxThreadError error = thread->Delete(nullptr, wxTHREAD_WAIT_YIELD);
        if (error != wxTHREAD_NO_ERROR) {
            LogThreadError("Fail to stop thread", error);
            return false;
        }
    }
    // The ending thread's destructor needs the lock to clear the pointer, so
    // hold it only for each read.
    for (;;) {
        {
            wxCriticalSectionLocker locker(*lock);
            if (*threadRef == nullptr) break;
        }
        wxMilliSleep(1);
    }
    return result;
}
