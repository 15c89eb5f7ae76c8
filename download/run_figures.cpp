/*
 * Keeps the run's totals cheap to make by holding one sum for the files at rest and reading the
 * moving ones live. Each file's bytes must be counted in one place: in othersDone, in `ahead` or
 * as the current file. SetCurrent moves them between these under the lock that Make also takes.
 * Speeds are kept apart from this, as the last reading and the fastest clean transfer per file.
 */
#include "download/run_figures.h"

#include <algorithm>

RunFigures::RunFigures(const DownloadItemList& items) {
    for (const auto& entry : items) {
        totalSize += entry->GetSize();
        othersDone += entry->GetDownloaded();
    }
    if (!items.empty()) {
        current = items.front().get();
        // The first file is read live from now on, so its bytes leave the sum.
        othersDone -= items.front()->GetDownloaded();
    }
}

bool RunFigures::SetCurrent(DownloadItem* item) {
    std::lock_guard<std::mutex> guard(lock);
    DownloadItem* previous = current.load();
    if (previous == item) return false;
    // The file being left joins the sum with its final count. Leaving A at 100 for B at 40, not
    // fetched ahead, changes othersDone by +100 and -40.
    if (previous) othersDone += previous->GetDownloaded();
    const auto found = std::find(ahead.begin(), ahead.end(), item);
    const bool fetchedAhead = found != ahead.end();
    if (fetchedAhead)
        ahead.erase(found);  // counted live there, not in othersDone
    else if (item)
        othersDone -= item->GetDownloaded();
    current = item;
    return fetchedAhead;
}

void RunFigures::AddAhead(DownloadItem* item) {
    std::lock_guard<std::mutex> guard(lock);
    ahead.push_back(item);
}

void RunFigures::Passed(const DownloadItem& item) {
    std::lock_guard<std::mutex> guard(lock);
    othersDone += item.GetDownloaded();
}

TransferFigures RunFigures::Make(uint64_t speed) const {
    std::lock_guard<std::mutex> guard(lock);
    TransferFigures figures;
    figures.totalSize = totalSize;
    figures.totalDone = othersDone;
    figures.speed = speed;
    const DownloadItem* item = current.load();
    if (!item) return figures;
    // Read once, so that the file's figure and the total agree even while bytes arrive.
    const uint64_t fileDone = item->GetDownloaded();
    uint64_t aheadDone = 0;
    for (const DownloadItem* next : ahead) aheadDone += next->GetDownloaded();
    figures.totalDone += aheadDone + fileDone;
    figures.fileSize = item->GetSize();
    figures.fileDone = fileDone;
    figures.fileUrl = item->GetUrl();
    figures.fileGroup = item->GetGroup();
    return figures;
}

uint64_t RunFigures::Reading(uint64_t sum, bool anyRunning, bool currentMoving) {
    if (!anyRunning) return lastSpeed;
    lastSpeed = sum;
    // A reading of other files' transfers says nothing of this one's.
    if (currentMoving) lastSpeedFor = current.load();
    return sum;
}

void RunFigures::TransferEnded(const DownloadItem* item, uint64_t speed) {
    // A first transfer creates the entry with 0, so the maximum below holds for it too.
    uint64_t& fastest = transferSpeeds[item];
    fastest = std::max(fastest, speed);
}

uint64_t RunFigures::FinishedFileSpeed(const DownloadItem& item) {
    const auto found = transferSpeeds.find(&item);
    uint64_t speed = lastSpeed;
    const bool measured = lastSpeedFor == &item && speed > 0;
    if (!measured && found != transferSpeeds.end() && found->second > 0) {
        speed = found->second;
        // Stored as the last reading too, so that later notifications show this speed and not an
        // older file's.
        lastSpeed = speed;
    }
    if (found != transferSpeeds.end()) transferSpeeds.erase(found);
    return speed;
}
