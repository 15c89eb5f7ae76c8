/*
 * Owns up to three background workers, one slot each for sizes, download and extraction, and
 * passes the window's commands on to those that exist. A worker enters its slot only once its
 * thread has started, and stays there until Ended is called for its kind or this object is
 * destroyed. A filled slot is therefore what counts as running, and it blocks a second start of
 * the same kind. One pool of connections is shared by the size queries, the download and the
 * streamed extraction.
 */
#include "window/worker_control.h"

#include "download/download_thread.h"
#include "download/size_thread.h"
#include "download/uncompress_thread.h"
#include "download/volume_gate.h"
#include "net/connection_share.h"

namespace {
// Keeps the worker only when its thread runs.
template <typename Worker>
bool Launch(std::unique_ptr<Worker>& slot, std::unique_ptr<Worker> worker) {
    // A filled slot is checked first, so a second worker is destroyed without having been started.
    // One whose Start fails is destroyed too, and the slot stays empty.
    if (slot || !worker->Start()) return false;
    slot = std::move(worker);
    return true;
}
}  // namespace

WorkerControl::WorkerControl(wxEvtHandler* window_)
    : window(window_), connections(std::make_shared<ConnectionShare>()) {}

WorkerControl::~WorkerControl() {
    // All are asked to stop before the first is destroyed, so the others can already wind down
    // while one is being taken apart.
    RequestStop();
    download.reset();
    extraction.reset();
    sizes.reset();
}

bool WorkerControl::StartSizes(const std::vector<wxString>& urls, const std::vector<wxString>& archives,
                               const std::vector<wxString>& paths, std::vector<std::vector<wxString>> mirrors) {
    return Launch(sizes, std::make_unique<SizeThread>(urls, window, archives, connections, paths, std::move(mirrors)));
}

bool WorkerControl::StartDownload(DownloadItemList* items, const wxString& probeUrl, const EngineOptions& options,
                                  const ResumerInfo* record, const wxString& recordPath,
                                  std::shared_ptr<VolumeGate> gate) {
    auto worker = std::make_unique<DownloadThread>(items, window, probeUrl, options);
    // All settings are made before Launch, because the thread runs from then on. Without a record
    // or a gate, that step is left out.
    worker->ShareConnections(connections);
    if (record) worker->KeepResumeRecord(*record, recordPath);
    if (gate) worker->TellArrivals(std::move(gate));
    return Launch(download, std::move(worker));
}

bool WorkerControl::StartExtraction(const std::vector<wxString>& archives, const wxString& startText, int workers) {
    return Launch(extraction, std::make_unique<UncompressThread>(archives, window, startText, workers));
}

bool WorkerControl::StartExtraction(std::vector<UncompressThread::Source> sources,
                                    const std::shared_ptr<VolumeGate>& gate, const wxString& startText, int workers) {
    // The archive list stays empty because the work comes from StreamFrom, with its volumes, gate
    // and connections.
    auto worker = std::make_unique<UncompressThread>(std::vector<wxString>{}, window, startText, workers);
    worker->StreamFrom(std::move(sources), gate, connections);
    if (Launch(extraction, std::move(worker))) return true;
    // No extraction to free volumes: the download must not wait for one.
    if (gate) gate->Unhold();
    return false;
}

bool WorkerControl::Pause() {
    bool paused = false;
    // Both are asked even if the first agrees; the result is true when at least one of them
    // paused.
    if (download && download->Pause()) paused = true;
    if (extraction && extraction->Pause()) paused = true;
    return paused;
}

void WorkerControl::Resume() {
    if (download) download->Resume();
    if (extraction) extraction->Resume();
}

// Only asks: the slots stay filled, and AnyRunning stays true, until Ended is called.
void WorkerControl::RequestStop() {
    if (sizes) sizes->RequestStop();
    if (download) download->RequestStop();
    if (extraction) extraction->RequestStop();
}

void WorkerControl::DiscardExtraction() {
    if (extraction) extraction->DiscardOnStop();
}

// Destroys the worker and frees its slot; until then a new start of that kind returns false.
void WorkerControl::Ended(Kind kind) {
    switch (kind) {
        case Kind::Sizes: sizes.reset(); break;
        case Kind::Download: download.reset(); break;
        case Kind::Extraction: extraction.reset(); break;
    }
}

// A worker whose job is done still counts here until Ended has been called for it.
bool WorkerControl::AnyRunning() const { return sizes || download || extraction; }

bool WorkerControl::IsRunning(Kind kind) const {
    switch (kind) {
        case Kind::Sizes: return sizes != nullptr;
        case Kind::Download: return download != nullptr;
        case Kind::Extraction: return extraction != nullptr;
    }
    return false;
}

void WorkerControl::SetMaxSpeed(uint64_t bytesPerSecond) {
    // Reaches only a download that exists now; the value is not kept for a later one, which gets
    // its settings through the options of StartDownload.
    if (download) download->SetMaxSpeed(bytesPerSecond);
}
