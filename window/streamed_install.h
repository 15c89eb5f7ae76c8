#pragma once

#include "download/download_item.h"
#include "download/run_notification.h"
#include "download/uncompress_thread.h"

#include <wx/string.h>

#include <memory>
#include <optional>
#include <vector>

class VolumeGate;

// The window's side of the extraction that runs beside the download: which
// archives it takes, the gate through which the download hands it each
// volume, the volumes an earlier run used up (left out of the download),
// and an end of the extraction that came before the download's own.
// GUI thread only.
class StreamedInstall {
public:
    // Sets up a new run: the archives among the files (paths, urls, and the
    // sizes the queries answered, of the same index). Items whose files an
    // earlier run extracted and deleted (`usedUp`, SizesKnown's) are taken
    // out of `items`. Reads nothing from the disk.
    void Prepare(const std::vector<wxString>& archives, const std::vector<wxString>& paths,
                 const std::vector<wxString>& urls, const std::vector<double>& sizes,
                 const std::vector<wxString>& usedUp, DownloadItemList& items);

    // Archives to extract beside the download.
    bool HasArchives() const { return !sources.empty(); }
    const std::vector<UncompressThread::Source>& Sources() const { return sources; }
    // The gate for the download and the extraction of this run.
    const std::shared_ptr<VolumeGate>& Gate() const { return gate; }

    // What deleting the used-up volumes gives back before the end, of the
    // download still to fetch (D, the archives' part of `items`) and the
    // extraction (X, extractBytes). At any moment the disk holds what is
    // extracted and the volumes not used up: at most max(D, X), plus what
    // an archive holds while its entries come out (its largest entry's
    // volumes, the one being read, the one downloading, the one fetched
    // ahead). So of D + X, min(D, X) less that much comes back.
    // largestEntry: SizesKnown::largestEntry.
    uint64_t FreedOnTheWay(const DownloadItemList& items, uint64_t largestEntry, uint64_t extractBytes) const;

    // The download ended, with every file (complete) or not: nothing more
    // arrives.
    void DownloadEnded(bool complete);
    // For an extraction started once the download is over: a gate through
    // which every volume still on disk, or used up, has arrived.
    void OpenForAll();

    // An end of the extraction that came while the download still ran, kept
    // for the download's end.
    void KeepEnd(const RunNotification& end) { early = end; }
    std::optional<RunNotification> TakeEnd();

private:
    std::vector<UncompressThread::Source> sources;
    std::vector<wxString> usedUp;
    std::shared_ptr<VolumeGate> gate;
    std::optional<RunNotification> early;
};
