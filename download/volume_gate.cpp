#include "download/volume_gate.h"

void VolumeGate::Arrived(const std::string& path) {
    {
        std::lock_guard<std::mutex> guard(mutex);
        arrived.insert(path);
        ++changes;
    }
    changed.notify_all();
}

void VolumeGate::Close(bool complete_) {
    {
        std::lock_guard<std::mutex> guard(mutex);
        if (!closed) complete = complete_;
        closed = true;
        ++changes;
    }
    changed.notify_all();
}

bool VolumeGate::Has(const std::string& path) const {
    std::lock_guard<std::mutex> guard(mutex);
    return arrived.count(path) > 0;
}

bool VolumeGate::IsComplete() const {
    std::lock_guard<std::mutex> guard(mutex);
    return closed && complete;
}

bool VolumeGate::IsClosed() const {
    std::lock_guard<std::mutex> guard(mutex);
    return closed;
}

uint64_t VolumeGate::Wait(uint64_t seen, std::chrono::milliseconds timeout) {
    std::unique_lock<std::mutex> held(mutex);
    changed.wait_for(held, timeout, [&] { return changes != seen; });
    return changes;
}
