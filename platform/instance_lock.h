#pragma once

#include <string>

// A machine-wide "one running copy" marker. Holding it means a copy runs;
// the kernel drops it when the process ends, however it ends. Every user on
// the machine sees the same name.
class InstanceLock {
public:
    InstanceLock() = default;
    ~InstanceLock();
    InstanceLock(const InstanceLock&) = delete;
    InstanceLock& operator=(const InstanceLock&) = delete;

    // Takes the lock called name; false when another holder exists or on
    // failure. Releases a lock already held first.
    bool Acquire(const std::string& name);
    void Release();
    bool IsHeld() const { return fd >= 0; }

private:
    int fd = -1;
};
