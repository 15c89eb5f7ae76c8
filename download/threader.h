#pragma once

class Thread;
class wxCriticalSection;

// Turns one user command into the thread library's operations on the owner's
// worker. Built over (address of the owner's Thread pointer, the critical
// section that guards it), used for one command and dropped. Every command
// runs on the GUI thread and holds the critical section while it checks the
// state and calls the thread's hook; failures are logged and answered false.
class Threader {
public:
    Threader(Thread** ref, wxCriticalSection* lock);
    virtual ~Threader();

    Threader(const Threader&) = delete;
    Threader& operator=(const Threader&) = delete;

    // Creates and runs the thread unless it is alive already (then true).
    bool Start();
    // Pauses a running thread; true when it is paused already.
    bool Pause();
    // Resumes a paused thread; false when it is not paused.
    bool Resume();
    // Calls OnStop, asks the thread to end and waits until its destructor
    // has cleared the owner's pointer; answers OnStop's result.
    bool Stop();

private:
    Thread** threadRef;
    wxCriticalSection* lock;
};
