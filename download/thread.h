#pragma once

// Workers never touch a control: they queue events (wxQueueEvent) carrying
// value copies of their state, and the GUI thread does all drawing. A worker
// may log; the logger is thread-safe. Everything a worker shares with the
// window goes through those events or through the owner's thread pointer,
// which is read and cleared only under the owner's critical section.

#include <wx/thread.h>

// Base of the download and extraction workers. Created detached: the object
// deletes itself when its body returns (or after Delete), and the subclass'
// destructor clears the owner's pointer under the owner's critical section,
// which is how Threader::Stop learns that the worker is gone.
//
// On Linux wxThread::Pause is cooperative: the worker parks inside its next
// TestDestroy() call, so a body must call TestDestroy() at every safe point.
// The hooks below run on the GUI thread, inside the owner's critical section
// (the worker's destructor waits on it); a hook must never wait for the
// worker.
class Thread : public wxThread {
public:
    Thread() : wxThread(wxTHREAD_DETACHED) {}

    // Called after the thread was started.
    virtual bool OnStart() { return true; }
    // Called after the thread was asked to pause.
    virtual bool OnPause() { return true; }
    // Called after the thread was resumed.
    virtual bool OnResume() { return true; }
    // Called before the thread is asked to end.
    virtual bool OnStop() { return true; }

    // True once the operating-system thread exists (set by Threader::Start).
    bool created = false;

protected:
    // For bodies: raises stop_error when a stop was asked; parks here while
    // paused.
    void ThrowIfStopRequested();
};
