#pragma once

#include "net/curler.h"
#include "config/resumer_info.h"
#include "download/download_item.h"
#include "download/run_notification.h"
#include "download/transfer_figures.h"
#include "download/connection_scaler.h"
#include "download/fetch_ahead_queue.h"
#include "download/reconnect_policy.h"
#include "download/rate_pacer.h"
#include "download/run_figures.h"
#include "download/segment_plan.h"
#include "download/slow_connection_judge.h"
#include "download/source_selector.h"
#include "download/transfer_pool.h"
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
class TimeChecker;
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
// the synced bytes). Every answer is checked against the range it was asked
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
    static constexpr uint64_t kMinSplit = 1u << 20;
    // Files below this size cannot be split; they are fetched ahead.
    static constexpr uint64_t kSmallFile = FetchAheadQueue::kSmallFile;

protected:
    void Entry() override;
    void OnPause() override;
    void OnResume() override;
    void OnStop() override;

private:
    using Clock = std::chrono::steady_clock;

    // One attempt at the item's missing bytes; false when it failed, with
    // failureTransient telling whether the server or the network was gone
    // (refused, reset, timed out, stalled, or the probe failed).
    bool DownloadFile(DownloadItem& item);
    // Fetches the item to its end, each failed attempt followed as the
    // file's ReconnectPolicy says: at once, after a count-down, or not.
    void FetchWithRetries(DownloadItem& item);
    // Ends the run as the policy gave up: the server, its status, or what
    // waiting cannot mend (curlCode).
    [[noreturn]] void GiveUp(const DownloadItem& item, const ReconnectPolicy::Verdict& verdict, int curlCode);
    // The wait before the next try, counting down in notifications.
    void WaitToReconnect(DownloadItem& item, Clock::duration wait);
    // Time held in a pause is neither silence nor lost patience.
    void Parked(Clock::duration heldFor);
    // The wait loop of one attempt: runs until no connection is left.
    void RunConnections(DownloadItem& item);
    // A connection's transfer ended with result: judged, and the connection
    // either takes more of the file or goes.
    void Finished(DownloadItem& item, Connection& connection, CURLcode result);
    // Asks the judge which connection holds the run back: those hand their
    // range over; when every answer trickles the attempt ends (false).
    bool JudgeConnections(DownloadItem& item);
    // A new connection takes the rest of the connection's range over, from
    // where it stopped (why: for the log).
    void HandOver(DownloadItem& item, Connection& connection, const char* why);
    // What the transfers did lately says nothing about the link (a pause,
    // the speed limit): the judge and the scaler forget it.
    void Discard();
    // The server cannot serve this file over several connections.
    void KeepToOne();
    // Ends the run when the connection's answer showed another version of
    // the file or its bytes could not be written: no other try can mend it.
    void EndIfFatal(const Connection& connection);
    // Why the connection's ended transfer did not complete its range; empty
    // when it did.
    wxString Judge(Connection& connection, CURLcode result);
    // Makes the item keep its ranges on disk (before a connection writes
    // past its prefix); false, and one connection from then on, when it
    // cannot.
    bool Spread(DownloadItem& item);
    // Opens one more connection on a free range, half of the largest one,
    // or a piece of that one's tail.
    bool AddConnection(DownloadItem& item, uint64_t piece = 0);
    // Opens the connections the scaler asks for.
    void Grow(DownloadItem& item);
    // A new connection on [start, end) of the item, started.
    Connection& Open(DownloadItem& item, uint64_t start, uint64_t end);
    void Begin(Connection& connection);
    // Out of the multi handle and out of the list.
    void Drop(Connection& connection, bool keepHandle);
    void DropAll();
    // Opens connections for the small files after the current one while
    // the limit leaves room.
    void FetchAhead();
    // A transfer of a file fetched ahead ended: kept when whole, otherwise
    // left to the file's own turn (and no more files are fetched ahead).
    void FinishedAhead(Connection& connection, CURLcode result);
    // The item's connections.
    size_t CountOf(const DownloadItem& item) const;
    // The range of the file nobody fetches and nothing counts, if any.
    bool FreeRange(const DownloadItem& item, uint64_t& start, uint64_t& end) const;
    // A failed connection's range goes back to the one right before it when
    // that one asked for it too.
    void GiveBack(Connection& connection);
    bool CheckConnection();
    // A file with a block map: the map fetched and taken up, the blocks on
    // disk checked. A refused map fails the run when maps are required,
    // else the file is checked as a whole.
    void TakeUpBlockMap(DownloadItem& item);
    // A file with mirrors: its sources, for the ranges to be spread over.
    void TakeUpSources(DownloadItem& item);
    // The URL the connection fetches from.
    wxString UrlOf(const Connection& connection) const;
    // The connection's source is left for a while (logged, with why); when
    // another source can take its range, the connection goes and a new one
    // takes over (true). False: no other source, nothing changed but the
    // source's rest.
    bool LeaveSource(DownloadItem& item, Connection& connection, SourceSelector::Fault fault);
    // Takes the checks of the blocks that became whole (with wait, every
    // one, waiting for them); a bad one is logged and no longer counts, and
    // with refetch a connection fetches it again at once.
    void CheckBlocks(DownloadItem& item, bool refetch, bool wait);
    void CheckedBlock(DownloadItem& item, const BlockChecker::Result& result, bool refetch);
    // True when the item is not checked or its bytes match its digest; on a
    // mismatch logs both digests and empties the file (downloaded 0).
    bool CheckDigest(DownloadItem& item);
    // Takes up a new speed limit and lets held blocks go when their time has
    // come; answers how long a held block must still wait (zero when
    // nothing is held).
    Clock::duration ApplySpeedLimit();

    static size_t OnWrite(char* data, size_t size, size_t count, void* connection);
    size_t Write(Connection& connection, const char* data, size_t length);
    // Decides, on the first block of an answer, whether it may be written
    // at the connection's range.
    bool AcceptResponse(Connection& connection);

    TransferFigures Snapshot(uint64_t speed) const;
    TransferFigures Snapshot();  // worker: reads the transfers' speed
    void Post(const RunNotification& notification);
    void TellArrived(const DownloadItem& item);
    void CloseAll();
    // Ends the run with the failure's language key and what it names.
    [[noreturn]] void Fail(const wxString& key, const wxString& detail);
    // DownloadFailed, then DownloadStopped.
    void EndWithFailure();

    std::shared_ptr<CURLer> curler;
    std::shared_ptr<VolumeGate> arrivals;
    wxEvtHandler* window;
    wxString probeUrl;
    DownloadItemList* items;
    // The totals for notifications (the hooks make them on the GUI thread too).
    RunFigures figures;
    std::shared_ptr<TimeChecker> throttle;
    // The failure's language key and what its text names.
    wxString failureMessage = "E_UNEXPECTED";
    wxString failureDetail;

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
    int nextConnectionId = 1;

    // The attempt under way (worker only): the transfers and their ranges.
    TransferPool pool;
    SegmentPlan plan;
    bool failureTransient = false;
    // The HTTP error status of the last failed answer, 0 when none.
    long lastHttpStatus = 0;
    // The failure the attempt ended with, once its last connection failed.
    ReconnectPolicy::Attempt lastFailure;
    int lastFailureCode = 0;
    bool failed = false;
    // The last time bytes arrived that count as progress.
    Clock::time_point lastProgress;
    // The current file's sources when it has mirrors (sourcesFor), else null.
    std::unique_ptr<SourceSelector> sources;
    const DownloadItem* sourcesFor = nullptr;
    // The current file's rules: how many connections, what after a failure.
    std::unique_ptr<ConnectionScaler> scaler;
    std::unique_ptr<ReconnectPolicy> policy;
    // Until then the server takes fewer connections (after 429, 503...);
    // fixed: it takes only one for this file (its ranges are ignored).
    Clock::time_point ceilingUntil;
    bool ceilingFixed = false;
    ConnectionScaler::Reason lastHold = ConnectionScaler::Reason::Measuring;
    // Which connection holds the run back (every connection of the run).
    SlowConnectionJudge judge;
    // Every answer trickled: bytes are no progress until a window shows
    // otherwise; and whether the attempt ended so.
    bool trickling = false;
    bool trickled = false;

    // The current item's place in the list, and which files follow it
    // fetched ahead.
    size_t currentIndex = 0;
    FetchAheadQueue aheadQueue;

    // The speed limit held a block since the judges last forgot; the
    // scaler is measuring (the loop wakes more often).
    bool pacedLately = false;
    bool measuring = false;
};
