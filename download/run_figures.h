#pragma once

#include "download/download_item.h"
#include "download/transfer_figures.h"

#include <atomic>
#include <cstdint>
#include <mutex>
#include <unordered_map>
#include <vector>

// The run's totals for notifications: the list is fixed while the run lasts and
// only the current file's and the fetched-ahead files' counts change, so
// the sum over the other files is kept rather than taken for every
// notification. The worker changes it; figures may be made on any thread.
class RunFigures {
public:
    explicit RunFigures(const DownloadItemList& items);

    // Makes item the current one; true when it had been fetched ahead.
    bool SetCurrent(DownloadItem* item);
    DownloadItem* Current() const { return current.load(); }
    // The files fetched ahead of the current one, in order (worker only).
    const std::vector<DownloadItem*>& Ahead() const { return ahead; }
    void AddAhead(DownloadItem* item);
    // A file opened for fetching ahead after all left to its own turn:
    // what opening it counted joins the totals.
    void Passed(const DownloadItem& item);

    // The run's figures and the current file's, at speed.
    TransferFigures Make(uint64_t speed) const;

    // The transfers' speed summed now (worker), with whether one of them
    // was the current file's; answers the speed a notification shows: the last
    // reading when no transfer runs.
    uint64_t Reading(uint64_t sum, bool anyRunning, bool currentMoving);
    // The last speed reading, for notifications the hooks make (any thread).
    uint64_t LastSpeed() const { return lastSpeed.load(); }
    // A transfer of item that ended cleanly ran at speed.
    void TransferEnded(const DownloadItem* item, uint64_t speed);
    // The speed a finished file's last notification carries: the last reading
    // taken while it was current, or, for a file done before any reading
    // (a fast one), the speed of its own transfers (worker).
    uint64_t FinishedFileSpeed(const DownloadItem& item);

private:
    std::atomic<DownloadItem*> current{nullptr};
    uint64_t totalSize = 0;
    // Guards `othersDone` and `ahead` together with the switch of `current`.
    mutable std::mutex lock;
    // Sum of `downloaded` over every item but the current one and those in
    // `ahead`, as it was when they left it.
    uint64_t othersDone = 0;
    std::vector<DownloadItem*> ahead;

    std::atomic<uint64_t> lastSpeed{0};
    // The item current at the last reading with transfers (worker only).
    const DownloadItem* lastSpeedFor = nullptr;
    // Per item, the fastest of its transfers that ended cleanly (worker
    // only; an item's entry goes when its file is done).
    std::unordered_map<const DownloadItem*, uint64_t> transferSpeeds;
};
