#include "download/fetch_ahead_queue.h"

#include <algorithm>

DownloadItem* FetchAheadQueue::Next(const DownloadItemList& items, size_t current,
                                    const std::vector<DownloadItem*>& ahead) {
    if (stopped || current >= items.size() || items[current]->GetSize() >= kSmallFile) return nullptr;
    next = std::max(next, current + 1);
    while (next < items.size() && ahead.size() < kMostAhead) {
        DownloadItem& candidate = *items[next];
        if (candidate.GetSize() == 0 || candidate.GetSize() >= kSmallFile) return nullptr;
        if (candidate.GetDownloaded() != 0) {
            ++next;
            continue;
        }
        uint64_t waiting = candidate.GetSize();
        for (const DownloadItem* other : ahead) waiting += other->GetSize();
        if (waiting > kMostAheadBytes) return nullptr;
        ++next;
        return &candidate;
    }
    return nullptr;
}
