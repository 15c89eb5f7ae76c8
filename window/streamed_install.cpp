/*
 * Pairs each archive with its volumes and sets up the gate that tells the extraction which of them
 * are there. Prepare comes first in a run: it rebuilds the sources, drops the used-up volumes from
 * the download and makes the gate that both sides share. DownloadEnded then closes that gate, or
 * OpenForAll replaces it with one that is already complete. An early end of the extraction waits
 * here until TakeEnd collects it.
 */
#include "window/streamed_install.h"

#include "download/size_thread.h"
#include "download/volume_gate.h"

#include <algorithm>

namespace {

// The path in the file system's encoding, the form in which the gate is told of a volume.
std::string Bytes(const wxString& path) {
    const wxCharBuffer bytes = path.fn_str();
    return std::string(bytes.data(), bytes.length());
}

}  // namespace

void StreamedInstall::Prepare(const std::vector<wxString>& archives, const std::vector<wxString>& paths,
                              const std::vector<wxString>& urls, const std::vector<double>& sizes,
                              const std::vector<wxString>& usedUpVolumes, DownloadItemList& items) {
    sources.clear();
    usedUp.clear();
    early.reset();
    // A new gate for each run, so arrivals and the closed state of the last one don't carry over.
    gate = std::make_shared<VolumeGate>();
    for (const wxString& archive : archives) {
        const std::vector<SizeThread::Volume> volumes = SizeThread::VolumesOf(archive, paths, urls, sizes);
        if (volumes.empty()) continue;
        UncompressThread::Source source;
        // The three lists grow together, so one index means the same volume in each.
        for (const SizeThread::Volume& volume : volumes) {
            source.volumes.push_back(volume.path);
            source.urls.push_back(volume.url);
            source.sizes.push_back(volume.size);
        }
        for (const wxString& volume : source.volumes)
            if (std::find(usedUpVolumes.begin(), usedUpVolumes.end(), volume) != usedUpVolumes.end())
                usedUp.push_back(volume);
        sources.push_back(std::move(source));
    }
    UncompressThread::Admit(sources, usedUp, *gate);
    // These files are gone from the disk because their content is already extracted; left in, they
    // would be fetched again.
    items.erase(std::remove_if(items.begin(), items.end(),
                               [this](const std::shared_ptr<DownloadItem>& item) {
                                   return std::find(usedUp.begin(), usedUp.end(), item->GetLocalPath()) !=
                                          usedUp.end();
                               }),
                items.end());
}

// Ten volumes of 100 still to fetch and a largest entry of 50 give held = min(1000, 50 + 300) =
// 350. With 1500 to extract, back is 1000 and 650 is returned; with 200 to extract, back is below
// held and the result is 0.
uint64_t StreamedInstall::FreedOnTheWay(const DownloadItemList& items, uint64_t largestEntry,
                                        uint64_t extractBytes) const {
    uint64_t download = 0;
    uint64_t held = 0;
    for (const UncompressThread::Source& source : sources) {
        uint64_t fetch = 0;
        for (const std::shared_ptr<DownloadItem>& item : items) {
            if (std::find(source.volumes.begin(), source.volumes.end(), item->GetLocalPath()) == source.volumes.end())
                continue;
            // An item with more downloaded than its known size counts as 0 rather than wrapping
            // around.
            fetch += item->GetSize() > item->GetDownloaded() ? item->GetSize() - item->GetDownloaded() : 0;
        }
        const uint64_t volume = source.sizes.empty() ? 0 : *std::max_element(source.sizes.begin(), source.sizes.end());
        download += fetch;
        // An archive can't hold more than it still has to fetch, which caps the figure for small
        // ones.
        held += std::min(fetch, largestEntry + 3 * volume);
    }
    const uint64_t back = std::min(download, extractBytes);
    return back > held ? back - held : 0;
}

void StreamedInstall::DownloadEnded(bool complete) {
    if (gate) gate->Close(complete);
}

void StreamedInstall::OpenForAll() {
    // A copy of the pointer taken earlier still leads to the old gate, so take Gate() again after
    // this call.
    gate = std::make_shared<VolumeGate>();
    for (const UncompressThread::Source& source : sources)
        for (const wxString& volume : source.volumes) gate->Arrived(Bytes(volume));
    // Closed only after each volume has been announced, since closing says that nothing more
    // arrives.
    gate->Close(true);
}

std::optional<RunNotification> StreamedInstall::TakeEnd() {
    std::optional<RunNotification> end = early;
    // Cleared on the way out, so an end is handed over once; a second call gives nullopt.
    early.reset();
    return end;
}
