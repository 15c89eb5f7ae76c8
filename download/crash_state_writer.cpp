#include "download/crash_state_writer.h"

#include "config/resume_entry.h"
#include "config/resumer_info.h"
#include "core/app_services.h"
#include "download/file_layer.h"
#include "log/logger.h"

#include <algorithm>

namespace {
Logger* Log() { return AppServices::GetLogger(); }
}  // namespace

CrashStateWriter::CrashStateWriter(FileLayer& files_) : files(files_) {}
CrashStateWriter::CrashStateWriter() : CrashStateWriter(FileLayer::Disk()) {}

void CrashStateWriter::KeepRecord(const ResumerInfo& value, const wxString& path) {
    record = std::make_unique<ResumerInfo>(value);
    recordPath = path;
}

void CrashStateWriter::Begin(const DownloadItemList& items) {
    for (const std::shared_ptr<DownloadItem>& item : items) synced[item.get()] = item->GetPrefix();
}

bool CrashStateWriter::Wrote(DownloadItem& item, int connection, uint64_t bytes) {
    dirty[&item] = true;
    unrecorded += bytes;
    uint64_t& since = sinceSave[connection];
    since += bytes;
    return record && since >= kStep;
}

void CrashStateWriter::Lowered(const DownloadItem& item) {
    uint64_t& prefix = synced[&item];
    prefix = std::min(prefix, item.GetPrefix());
}

bool CrashStateWriter::SyncItem(DownloadItem& item) {
    // Read before the sync: what it covers.
    const uint64_t prefix = item.GetPrefix();
    if (!files.Sync(item)) {
        if (!syncFailed) {
            syncFailed = true;
            Log()->WarnLog("Fail to sync file : " + item.GetLocalPath());
        }
        return false;
    }
    synced[&item] = prefix;
    dirty.erase(&item);
    return true;
}

bool CrashStateWriter::Spread(DownloadItem& item) {
    if (item.KeepsRanges()) return true;
    // Past the prefix the file's length no longer tells its count: the
    // ranges must be on disk before the first byte is written there.
    if (dirty.count(&item) != 0 && !SyncItem(item)) return false;
    return files.SaveRanges(item, true);
}

void CrashStateWriter::Save(const DownloadItemList& items) {
    sinceSave.clear();
    unrecorded = 0;
    for (const std::shared_ptr<DownloadItem>& each : items) {
        DownloadItem& item = *each;
        // A file with a block map keeps its verified blocks beside it too.
        const bool kept = item.KeepsRanges() || !item.GetRanges().IsPrefixOnly();
        const bool ranged = item.IsOutputOpen() && (kept || item.GetBlockChecker() != nullptr);
        const bool written = dirty.count(&item) != 0;
        // The bytes first, then the ranges that claim them, then the count.
        // A block state that names no verified block claims no byte: a
        // whole file's sync would cost a second per GiB for nothing.
        const bool claimed = record || (item.IsOutputOpen() && (kept || item.BlockStateClaims()));
        if (written && claimed && !SyncItem(item)) continue;
        if (ranged) files.SaveRanges(item, false);
    }
    if (!record) return;
    Count(*record, items, &synced);
    if (!files.SaveRecord(*record, recordPath) && !recordFailed) {
        recordFailed = true;  // once: the download itself goes on
        Log()->WarnLog("Fail to record resume information");
    }
}

void CrashStateWriter::Count(ResumerInfo& target, const DownloadItemList& items,
                             const std::map<const DownloadItem*, uint64_t>* syncedPrefix) {
    for (const std::shared_ptr<DownloadItem>& each : items) {
        ResumeEntry* entry = target.FindByUrl(each->GetUrl());
        if (!entry) continue;
        uint64_t counted = each->GetPrefix();
        if (syncedPrefix) {
            const auto found = syncedPrefix->find(each.get());
            counted = found == syncedPrefix->end() ? 0 : std::min(counted, found->second);
        }
        entry->fileSize = static_cast<int64_t>(each->GetSize());
        entry->downloadedSize = static_cast<int64_t>(counted);
    }
}

bool CrashStateWriter::SaveFinished(ResumerInfo& target, const wxString& path, const DownloadItemList& items,
                                    FileLayer& files) {
    Count(target, items, nullptr);
    return files.SaveRecord(target, path);
}
