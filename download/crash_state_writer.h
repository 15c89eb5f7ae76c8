#pragma once

#include "download/download_item.h"

#include <wx/string.h>

#include <cstdint>
#include <map>
#include <memory>
#include <vector>

class FileLayer;
class ResumerInfo;

// The one writer of range files and of the resume record. Its rule: a
// file's bytes are synced before any range file or record counts them, so
// that after a crash or a power loss every counted byte is on the disk. It
// knows which files were written since their last sync; the record counts
// of each file only the prefix that was synced.
class CrashStateWriter {
public:
    // How many bytes one connection may write before the record is saved
    // again (what a crash may cost per connection).
    static constexpr uint64_t kStep = 4u << 20;

    explicit CrashStateWriter(FileLayer& files);
    CrashStateWriter();

    // Keeps a copy of record at path in step with the bytes on disk.
    void KeepRecord(const ResumerInfo& record, const wxString& path);
    bool KeepsRecord() const { return record != nullptr; }

    // The counts the files have now are on the disk already (read from it
    // or from the record): before the run writes a byte.
    void Begin(const DownloadItemList& items);
    // A connection wrote bytes of item. True when the record is due: that
    // connection has written a step since the last save.
    bool Wrote(DownloadItem& item, int connection, uint64_t bytes);
    // Bytes written since the last save, over all connections.
    uint64_t Unrecorded() const { return unrecorded; }
    // The item's count went down (restarted, a range forgotten, discarded):
    // what was synced of it no longer counts past there.
    void Lowered(const DownloadItem& item);

    // Before a second connection writes past the item's prefix: its bytes
    // synced, then its range file started (its length no longer tells its
    // count). False when the range file cannot be kept.
    bool Spread(DownloadItem& item);
    // Syncs every file written since its last sync, then the range files
    // of the open ones that keep ranges, then saves the record (when one is
    // kept) with what was synced.
    void Save(const DownloadItemList& items);

    // The record update after the download, through the same layer: the
    // items' counts, which a finished run has synced, into record at path.
    static bool SaveFinished(ResumerInfo& record, const wxString& path, const DownloadItemList& items,
                             FileLayer& files);

private:
    bool SyncItem(DownloadItem& item);
    static void Count(ResumerInfo& record, const DownloadItemList& items,
                      const std::map<const DownloadItem*, uint64_t>* synced);

    FileLayer& files;
    std::unique_ptr<ResumerInfo> record;
    wxString recordPath;
    // Per file, the prefix its last sync covered; files written since.
    std::map<const DownloadItem*, uint64_t> synced;
    std::map<const DownloadItem*, bool> dirty;
    // Per connection, bytes since the last save.
    std::map<int, uint64_t> sinceSave;
    uint64_t unrecorded = 0;
    // Each said once: a file system without it would say so every time.
    bool syncFailed = false;
    bool recordFailed = false;
};
