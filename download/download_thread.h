#pragma once

#include "net/curler.h"
#include "config/resumer_info.h"
#include "download/ahead_fetcher.h"
#include "download/answer_intake.h"
#include "download/connection_set.h"
#include "download/download_item.h"
#include "download/run_notification.h"
#include "download/transfer_figures.h"
#include "download/fetch_ahead_queue.h"
#include "download/file_sources.h"
#include "download/rate_pacer.h"
#include "download/retry_orchestrator.h"
#include "download/run_figures.h"
#include "download/source_keeper.h"
#include "download/thread.h"
#include "download/connection.h"
#include "download/crash_state_writer.h"
#include "download/engine_options.h"

#include <wx/string.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>
#include <mutex>
#include <utility>
#include <vector>

class ConnectionShare;
class VolumeGate;
class wxEvtHandler;

// Downloads the window's items in order, each continuing from the bytes
// already on disk. Posts its notifications to the window (RunEvents):
// FileStarted or FileContinued as a file starts, DownloadProgress at most
// every 200 ms, FileDone, DownloadPaused and FileContinued on a pause and
// its end, Reconnecting while counting down, DownloadFailed; then its last,
// DownloadStopped or DownloadDone.
//
// It orchestrates parts that own their state and answer with values:
// TransferPool (the transfers over the multi handle), SegmentPlan (the
// ranges in flight), HttpAnswerCheck (whether an answer may be written),
// ConnectionScaler (how many connections a file runs on), SlowConnectionJudge
// (which connection hands its range over from where it stopped; a run where
// every answer trickles goes into the count-down), ReconnectPolicy (what
// follows a failed transfer: at once, a count-down, fewer connections for a
// while, or the end of the run), FetchAheadQueue, RunFigures and
// CrashStateWriter (the range files and the resume record, never ahead of
// the synced bytes). Thin parts carry them out over libcurl and the items:
// ConnectionSet (opening and dropping connections, the file's connection
// count), AnswerIntake (taking and judging answers), RetryOrchestrator (what
// follows a failed transfer), AheadFetcher (small files fetched ahead) and
// SourceKeeper (sources, blocks and connections that hold the file back). Every answer is checked against the range it was asked
// for; a server that answers a second connection with the whole file keeps
// the file on one connection, and an answer of another total fails the run
// (the file changed on the server). The speed limit caps the sum of all
// connections.
//
// Small files (too small to split) go several at once: once the current
// small file has taken 10 ms (the server is far, not the link full), the
// free connections fetch the small files that follow it, whole, from byte 0. Events and checks still go file by file in
// order: a file fetched ahead is checked and reported when its turn comes,
// and one whose transfer failed is fetched again then, the usual way.
//
// A file with a SHA-256 digest is checked: the bytes from offset 0 are
// digested as they arrive, and the ranges other connections wrote are read
// back from the disk as they join them. A mismatch logs both digests,
// deletes the file and fetches it once more from byte 0 (a new FileStarted);
// a second mismatch fails the run with the key "E_VERIFY".
//
// A file with mirrors has its ranges spread over its sources, the faster
// ones taking more (SourceSelector); a source that fails, stalls, answers
// another size or serves a bad block is left for a while, named in the log,
// and its range goes to another source at once. Statuses keep naming the
// first URL.
//
// A file with a block map ("blocks") has every block checked as soon as it
// is whole on disk, whichever connection wrote it; a bad block no longer
// counts and is fetched again alone. Its sha256, when listed, stays the
// final check.
//
// A quiet second on the sockets runs the connectivity probe (the
// configuration document URL, within the fetch limits of CURLer; a stop ends
// it at once); a failed probe ends the attempt. A connection that receives
// no byte for NoDataTimeout ends as a failed one.
//
// Threads: the body, libcurl and the files are the worker's alone. The hooks
// run on the GUI thread while the worker may be inside libcurl (the pause is
// cooperative), so they never touch a handle: they post their
// notification, built from atomic counters, and hand the pause or continue to the
// worker, which applies it to its own transfers in its loop and wakes from
// its wait for it.
class DownloadThread : public Thread {
public:
    // The items belong to the owner, which reads them only after the join.
    // probeUrl: what the connectivity probe fetches (the configuration
    // document).
    DownloadThread(DownloadItemList* items, wxEvtHandler* window, const wxString& probeUrl,
                   const EngineOptions& options = EngineOptions());
    ~DownloadThread() override;

    // The most bytes per second the run may receive; 0 for no limit. Any
    // thread, at any time: a transfer under way follows it at once.
    void SetMaxSpeed(uint64_t bytesPerSecond);
    uint64_t GetMaxSpeed() const { return maxSpeed.load(); }

    // Transfers keep their connections in share, where the size queries
    // left theirs. Before Start.
    void ShareConnections(std::shared_ptr<ConnectionShare> share) { curler->UseShare(std::move(share)); }

    // Keeps a copy of the resume record at path in step with the bytes on
    // disk: saved as the run starts, whenever a connection has written
    // kRecordStep bytes since the last save (once they and the file's
    // ranges are synced), and as a file ends once the run has written that
    // much since, so that a crash or a power loss costs at most that much
    // per connection. Before Start.
    void KeepResumeRecord(const ResumerInfo& record, const wxString& path);
    // Tells `gate` of every file that is whole on disk, checked and closed,
    // for an extraction that runs beside the download. Before Start.
    void TellArrivals(std::shared_ptr<VolumeGate> gate) { arrivals = std::move(gate); }
    static constexpr uint64_t kRecordStep = CrashStateWriter::kStep;

    // The smallest range a new connection takes over.
    static constexpr uint64_t kMinSplit = ConnectionSet::kMinSplit;
    // Files below this size cannot be split; they are fetched ahead.
    static constexpr uint64_t kSmallFile = FetchAheadQueue::kSmallFile;

protected:
    void Entry() override;
    void OnPause() override;
    void OnResume() override;
    void OnStop() override;

private:
    using Clock = std::chrono::steady_clock;

    // One attempt at the item's missing bytes; false when it failed (the
    // retries know whether the server or the network was gone).
    bool DownloadFile(DownloadItem& item);
    // Fetches the item to its end, each failed attempt followed as the
    // file's ReconnectPolicy says: at once, after a count-down, or not.
    void FetchWithRetries(DownloadItem& item);
    // The wait before the next try, counting down in notifications.
    void WaitToReconnect(DownloadItem& item, Clock::duration wait);
    // The wait loop of one attempt: runs until no connection is left.
    void RunConnections(DownloadItem& item);
    // A connection's transfer ended with result: judged, and the connection
    // either takes more of the file or goes.
    void Finished(DownloadItem& item, Connection& connection, CURLcode result);
    bool CheckConnection();
    // Takes up a new speed limit and lets held blocks go when their time has
    // come; answers how long a held block must still wait (zero when
    // nothing is held).
    Clock::duration ApplySpeedLimit();

    TransferFigures Snapshot(uint64_t speed) const;
    TransferFigures Snapshot() { return connections.Snapshot(); }  // worker: reads the transfers' speed
    void Post(const RunNotification& notification);
    // Before a file starts: waits while the extraction beside the download
    // holds it back (the disk keeps only a few volumes beside what is
    // extracted).
    void WaitForRoom(const DownloadItem& item);
    bool MayStartAhead(const DownloadItem& item) const;
    void TellArrived(const DownloadItem& item);
    void CloseAll();
    // DownloadFailed with the failure's language key and what it names,
    // then DownloadStopped.
    void EndWithFailure(const wxString& key = "E_UNEXPECTED", const wxString& detail = wxString());

    std::shared_ptr<CURLer> curler;
    std::shared_ptr<VolumeGate> arrivals;
    wxEvtHandler* window;
    wxString probeUrl;
    DownloadItemList* items;
    // The totals for notifications (the hooks make them on the GUI thread too).
    RunFigures figures;

    // Set by the hooks, applied by the worker.
    std::atomic<bool> pauseWanted{false};
    std::atomic<bool> stopWanted{false};
    // Set from any thread, taken up by the worker into `pacer`.
    std::atomic<uint64_t> maxSpeed{0};
    RatePacer pacer;
    const EngineOptions options;
    int maxConnections;

    // The range files and the kept resume record (worker only once started).
    CrashStateWriter crashState;
    // The worker's parts: the current file's sources, the transfers of the
    // attempt under way and what is done with them.
    FileSources sources;
    ConnectionSet connections;
    RetryOrchestrator retries;
    AnswerIntake intake;
    // The current item's place in the list, and the files after it
    // fetched ahead.
    size_t currentIndex = 0;
    AheadFetcher ahead;
    SourceKeeper keeper;
};
