#pragma once

#include "download/download_item.h"
#include "download/engine_options.h"
#include "download/uncompress_thread.h"

#include <wx/string.h>

#include <cstdint>
#include <memory>
#include <vector>

class ConnectionShare;
class DownloadThread;
class ResumerInfo;
class SizeThread;
class VolumeGate;
class wxEvtHandler;

// Owns the window's workers: the size queries, the download and the
// extraction. It starts them, passes the person's pause, resume and stop on
// (never waiting), and joins each one when the window has handled that
// worker's last event (which the body posts as its last act, so the join is
// short). Everything here runs on the GUI thread.
class WorkerControl {
public:
    enum class Kind { Sizes, Download, Extraction };

    explicit WorkerControl(wxEvtHandler* window);
    // Stops and joins whatever still runs.
    ~WorkerControl();

    WorkerControl(const WorkerControl&) = delete;
    WorkerControl& operator=(const WorkerControl&) = delete;

    // Each answers false (logged) when its thread cannot start; nothing of
    // that kind runs then. One worker of a kind at a time.
    bool StartSizes(const std::vector<wxString>& urls, const std::vector<wxString>& archives = {},
                    const std::vector<wxString>& paths = {}, std::vector<std::vector<wxString>> mirrors = {});
    // The items stay the caller's; it reads them again once the download
    // ended. With a record, the worker keeps a copy of it at recordPath in
    // step with the bytes on disk.
    // With a gate, every file whole on disk and checked is told to it.
    bool StartDownload(DownloadItemList* items, const wxString& probeUrl, const EngineOptions& options,
                       const ResumerInfo* record = nullptr, const wxString& recordPath = wxString(),
                       std::shared_ptr<VolumeGate> gate = nullptr);
    // workers: threads per archive, 0 for the default.
    bool StartExtraction(const std::vector<wxString>& archives, const wxString& startText, int workers = 0);
    // An extraction beside the download: the archives' volumes as the gate
    // lets them through (UncompressThread::StreamFrom).
    bool StartExtraction(std::vector<UncompressThread::Source> sources, const std::shared_ptr<VolumeGate>& gate,
                         const wxString& startText, int workers = 0);

    // To every running worker, the download first. Pause answers whether
    // anything is paused afterwards.
    bool Pause();
    void Resume();
    void RequestStop();
    // Before RequestStop: the extraction's stop deletes what it extracted.
    void DiscardExtraction();

    // The worker's last event was handled: joins and drops it.
    void Ended(Kind kind);
    // True while a worker has not been joined.
    bool AnyRunning() const;
    bool IsRunning(Kind kind) const;

    // Followed at once by a download under way, and by the next one.
    void SetMaxSpeed(uint64_t bytesPerSecond);

private:
    wxEvtHandler* window;
    // The connections of the size queries, kept for the download; declared
    // before the workers, whose transfers must end before it goes.
    std::shared_ptr<ConnectionShare> connections;
    std::unique_ptr<SizeThread> sizes;
    std::unique_ptr<DownloadThread> download;
    std::unique_ptr<UncompressThread> extraction;
};
