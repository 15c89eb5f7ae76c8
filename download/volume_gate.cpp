/*
 * One mutex and one condition variable serve both sides: arrivals and the close wake the
 * extraction, while releases and hold changes wake the download. Only arrivals and the close
 * advance the change counter, so they alone end a Wait early; the other calls just make waiting
 * threads test their conditions again. The window of volumes that may start slides forward from an
 * archive's first unreleased volume.
 */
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
        // The first close settles the outcome; a later call cannot turn a failed download into a
        // complete one.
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
    ++extractionWaiting;
    // MayStartLocked lets files past the hold while this equals the counter. The next arrival
    // makes them differ, which shuts that way until the extraction waits again.
    waitingAt = changes;
    // A download held back may go while the extraction has nothing to do.
    changed.notify_all();
    // A `seen` behind the counter returns at once, so a change made between two calls is not
    // missed.
    changed.wait_for(held, timeout, [&] { return changes != seen; });
    --extractionWaiting;
    return changes;
}

void VolumeGate::Hold(const std::vector<std::string>& volumes) {
    if (volumes.empty()) return;
    std::lock_guard<std::mutex> guard(mutex);
    Archive archive;
    archive.volumes = volumes;
    archive.released.assign(volumes.size(), false);
    // The size is read before the push below, so it is the index the new archive gets.
    for (size_t v = 0; v < volumes.size(); ++v) places[volumes[v]] = {archives.size(), v};
    archives.push_back(std::move(archive));
}

void VolumeGate::SetHold(const std::string& first, size_t most) {
    {
        std::lock_guard<std::mutex> guard(mutex);
        for (Archive& archive : archives)
            if (archive.volumes.front() == first) archive.most = most;
    }
    changed.notify_all();
}

void VolumeGate::Released(const std::string& path) {
    {
        std::lock_guard<std::mutex> guard(mutex);
        const auto place = places.find(path);
        if (place == places.end()) return;
        archives[place->second.first].released[place->second.second] = true;
    }
    changed.notify_all();
}

void VolumeGate::Unhold() {
    {
        std::lock_guard<std::mutex> guard(mutex);
        unheld = true;
    }
    changed.notify_all();
}

bool VolumeGate::MayStart(const std::string& path) const {
    std::lock_guard<std::mutex> guard(mutex);
    return MayStartLocked(path, true);
}

bool VolumeGate::WithinHold(const std::string& path) const {
    std::lock_guard<std::mutex> guard(mutex);
    return MayStartLocked(path, false);
}

bool VolumeGate::MayStartLocked(const std::string& path, bool waitingCounts) const {
    if (unheld) return true;
    // Waiting, and nothing arrived since it looked: the extraction needs a
    // volume the download has still to fetch. One file goes per look, so
    // a download far quicker than the extraction's waking cannot run away.
    if (waitingCounts && extractionWaiting > 0 && changes == waitingAt) return true;
    const auto place = places.find(path);
    if (place == places.end()) return true;
    const Archive& archive = archives[place->second.first];
    if (archive.most == 0) return true;
    // With volumes 0 and 1 released and a hold of 2, volumes 2 and 3 may start and 4 waits. One
    // released out of order moves nothing until those before it are released.
    size_t first = 0;
    while (first < archive.released.size() && archive.released[first]) ++first;
    return place->second.second < first + archive.most;
}

void VolumeGate::WaitForRoom(const std::string& path, std::chrono::milliseconds timeout) {
    std::unique_lock<std::mutex> held(mutex);
    changed.wait_for(held, timeout, [&] { return MayStartLocked(path, true); });
}
