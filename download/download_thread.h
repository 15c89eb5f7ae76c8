#pragma once

#include "net/curler.h"
#include "config/resumer_info.h"
#include "download/download_item.h"
#include "download/status_code.h"
#include "download/rate_pacer.h"
#include "download/thread.h"
#include "download/connection.h"

#include <wx/string.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>
#include <mutex>
#include <unordered_map>
#include <utility>
#include <vector>

class ConnectionShare;
class Status;
class TimeChecker;
class wxEvtHandler;

// Downloads the window's items in order, each continuing from the bytes
// already on disk, with up to three attempts per file. Posts Status events
// to the window (DownloadStatusId: 1/2 file starts, 3 progress at most every
// 200 ms, 20 file done, 10/2 pause and resume, 11 reconnecting, 30 failure;
// then DownloadStoppedId 21 or DownloadCompleteId 0).
//
// Several connections per file: a file starts on one; when the link caps
// each connection (another one on another range adds throughput), more are
// opened, doubling while each new one adds at least half of what one
// brought, up to the connection limit. A connection that finishes its
// range takes half of the largest range still left, so the tail is shared.
// Every answer is checked against the range it was asked for; a server that
// answers a second connection with the whole file keeps the file on one
// connection, and an answer of another total fails the run (the file
// changed on the server). The speed limit caps the sum of all connections.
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
// deletes the file and fetches it once more from byte 0 (a new status 1); a
// second mismatch fails the run with the message "E_VERIFY".
//
// A quiet second on the sockets runs the connectivity probe (the
// configuration document URL, within the fetch limits of CURLer; a stop ends
// it at once); a failed probe ends the attempt. A connection that receives
// no byte for NoDataTimeout ends as a failed one.
//
// Threads: the body, libcurl and the files are the worker's alone. The hooks
// run on the GUI thread while the worker may be inside libcurl (the pause is
// cooperative), so they never touch a handle: they post their
// status, built from atomic counters, and hand the pause or continue to the
// worker, which applies it to its own transfers in its loop and wakes from
// its wait for it.
class DownloadThread : public Thread {
public:
    // The items belong to the owner, which reads them only after the join.
    // probeUrl: what the connectivity probe fetches (the configuration
    // document).
    DownloadThread(DownloadItemList* items, wxEvtHandler* window, const wxString& probeUrl);
    ~DownloadThread() override;

    // The most bytes per second the run may receive; 0 for no limit. Any
    // thread, at any time: a transfer under way follows it at once.
    void SetMaxSpeed(uint64_t bytesPerSecond);
    uint64_t GetMaxSpeed() const { return maxSpeed.load(); }

    // The most connections a file may use at once (at least 1). Before Start.
    void SetMaxConnections(int value) { maxConnections = value < 1 ? 1 : value; }
    // Transfers keep their connections in share, where the size queries
    // left theirs. Before Start.
    void ShareConnections(std::shared_ptr<ConnectionShare> share) { curler->UseShare(std::move(share)); }
    // The limit new threads start with: the build setting unless the
    // command line gave one.
    static void SetConnectionLimit(int value);
    static int GetConnectionLimit();

    // Keeps a copy of the resume record at path in step with the bytes on
    // disk: saved as the run starts, whenever a connection has written
    // kRecordStep bytes since the last save (once they and the file's
    // ranges are synced), and as a file ends once the run has written that
    // much since, so that a crash or a power loss costs at most that much
    // per connection. Before Start.
    void KeepResumeRecord(const ResumerInfo& record, const wxString& path);
    static constexpr uint64_t kRecordStep = 4u << 20;

    // How long a download waits for a lost server or network to come back,
    // counted from the last byte received. Tries wait 1, 2, 4 ... 30 s in
    // between (status Reconnecting, once a second); a try that brought
    // bytes is followed at once.
    static constexpr int kReconnectPatienceMillis = 10 * 60 * 1000;
    // Tests shorten it; applies to waits that start afterwards.
    static void SetReconnectPatience(int millis);
    static int GetReconnectPatience();

    // How long a connection may go without receiving a byte.
    static constexpr int kNoDataTimeoutMillis = 60 * 1000;
    // Tests shorten it; applies to attempts that start afterwards.
    static void SetNoDataTimeout(int millis);
    static int GetNoDataTimeout();

    // The smallest range a new connection takes over.
    static constexpr uint64_t kMinSplit = 1u << 20;
    // Files below this size cannot be split; they are fetched ahead.
    static constexpr uint64_t kSmallFile = 2 * kMinSplit;
    // How many files, and how many bytes of them, may wait fetched ahead
    // (each holds its file open and its digest's bytes).
    static constexpr size_t kMostAhead = 16;
    static constexpr uint64_t kMostAheadBytes = 16u << 20;

protected:
    void Entry() override;
    void OnPause() override;
    void OnResume() override;
    void OnStop() override;

private:
    using Clock = std::chrono::steady_clock;
    using ConnectionList = std::vector<std::unique_ptr<Connection>>;

    // One attempt at the item's missing bytes; false when it failed, with
    // failureTransient telling whether the server or the network was gone
    // (refused, reset, timed out, stalled, or the probe failed).
    bool DownloadFile(DownloadItem& item);
    // Fetches the item to its end: attempts that bring bytes go on at once;
    // one that failed because the server or network was gone waits and tries
    // again while the patience lasts; other failures count, three end it.
    void FetchWithRetries(DownloadItem& item);
    // The wait before the next try (the waits-th in a row), counting down in
    // statuses; raises unexpected_error once the patience is spent.
    void WaitToReconnect(DownloadItem& item, int waits);
    // The wait loop of one attempt: runs until no connection is left.
    void RunConnections(DownloadItem& item);
    // A connection's transfer ended with result: judged, and the connection
    // either takes more of the file or goes.
    void Finished(DownloadItem& item, Connection& connection, CURLcode result);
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
    // Opens one more connection on a free range or half of the largest one.
    bool AddConnection(DownloadItem& item);
    // Decides whether more connections would bring more bytes.
    void Scale(DownloadItem& item);
    // A new connection on [start, end) of the item, started.
    Connection& Open(DownloadItem& item, uint64_t start, uint64_t end);
    void Begin(Connection& connection);
    // Out of the multi handle and out of the list.
    void Drop(Connection& connection, bool keepHandle);
    void DropAll();
    // Opens connections for the small files after the current one while
    // the limit leaves room.
    void FetchAhead(const DownloadItem& item);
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
    // True when the item is not checked or its bytes match its digest; on a
    // mismatch logs both digests and empties the file (downloaded 0).
    bool CheckDigest(DownloadItem& item);
    // Brings the transfers' libcurl pause state in line with the hooks' wish.
    void ApplyPauseRequest();
    // Takes up a new speed limit and lets held blocks go when their time has
    // come; answers how long a held block must still wait (zero when
    // nothing is held).
    Clock::duration ApplySpeedLimit();

    static size_t OnWrite(char* data, size_t size, size_t count, void* connection);
    size_t Write(Connection& connection, const char* data, size_t length);
    // Decides, on the first block of an answer, whether it may be written
    // at the connection's range.
    bool AcceptResponse(Connection& connection);

    // The item list is fixed while the thread lives and only the current
    // item's and the fetched-ahead items' counts change, so the totals are
    // kept rather than summed over the list for every status. True when the
    // item had been fetched ahead.
    bool SetCurrent(DownloadItem* item);

    Status MakeStatus(uint64_t speed) const;
    Status MakeStatus();  // worker: reads the transfers' speed
    // The speed a finished file's last status carries: the last reading
    // taken while it was current, or, for a file done before any reading
    // (a fast one), the speed of its own transfers.
    uint64_t FinishedFileSpeed(const DownloadItem& item);
    void NoteTransferSpeed(const Connection& connection);
    void Post(int eventId, const Status& status);
    void PostCode(int eventId, StatusCode code);
    void CloseAll();
    // Syncs the current file, then its ranges, then saves the kept record
    // (when there is one).
    void RecordProgress(DownloadItem* item);
    // Ends the run with the failure's language key and what it names.
    [[noreturn]] void Fail(const wxString& key, const wxString& detail);
    // Code 30, then the stopped event.
    void EndWithFailure();

    CurlMultiPtr multi;
    std::shared_ptr<CURLer> curler;
    std::atomic<DownloadItem*> current{nullptr};
    uint64_t totalSize = 0;
    // Guards `othersDone` together with the switch of `current`, for the
    // statuses the hooks build on the GUI thread.
    mutable std::mutex figuresLock;
    // Sum of `downloaded` over every item but the current one and those in
    // `ahead`, as it was when they left it.
    uint64_t othersDone = 0;
    // Files after the current one opened to be fetched ahead, in order.
    std::vector<DownloadItem*> ahead;
    wxEvtHandler* window;
    wxString probeUrl;
    DownloadItemList* items;
    std::shared_ptr<TimeChecker> throttle;
    // The failure status's language key and what its text names.
    wxString failureMessage = "E_UNEXPECTED";
    wxString failureDetail;

    // Set by the hooks, applied by the worker.
    std::atomic<bool> pauseWanted{false};
    std::atomic<bool> stopWanted{false};
    // The worker's last speed reading, for statuses the hooks build.
    std::atomic<uint64_t> lastSpeed{0};
    // The item current at the last reading with transfers (worker only).
    const DownloadItem* lastSpeedFor = nullptr;
    // Per item, the fastest of its transfers that ended cleanly (worker
    // only; an item's entry goes when its file is done).
    std::unordered_map<const DownloadItem*, uint64_t> transferSpeeds;
    // Set from any thread, taken up by the worker into `pacer`.
    std::atomic<uint64_t> maxSpeed{0};
    RatePacer pacer;
    int maxConnections;

    // The kept resume record (worker only once started).
    std::unique_ptr<ResumerInfo> record;
    wxString recordPath;
    bool recordFailed = false;
    // Bytes written since the last save, over all connections.
    uint64_t unrecorded = 0;
    bool syncFailed = false;

    // The attempt under way (worker only).
    ConnectionList connections;
    // Handles of transfers that ended cleanly, configured again for the next.
    std::vector<CurlEasyPtr> spares;
    bool failureTransient = false;
    // The HTTP error status of the last failed answer, 0 when none.
    long lastHttpStatus = 0;
    // The last time bytes arrived (the patience counts from it).
    Clock::time_point lastProgress;

    // The current item's place in the list, the next one that may be
    // fetched ahead, and whether fetching ahead has ended for the run.
    size_t currentIndex = 0;
    size_t nextAhead = 0;
    bool aheadStopped = false;

    // How many connections the current file may still grow to, and the
    // measurement that decides it (worker only).
    int allowedConnections = 1;
    bool saturated = false;
    bool pacedLately = false;
    bool measuring = false;
    Clock::time_point windowStart;
    uint64_t windowBytes = 0;
    double rateBefore = 0;
    size_t countBefore = 0;
};
