#pragma once

#include "net/curler.h"
#include "config/resumer_info.h"
#include "download/download_item.h"
#include "download/status_code.h"
#include "download/rate_pacer.h"
#include "download/thread.h"

#include <wx/string.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>
#include <mutex>

class Status;
class TimeChecker;
class wxEvtHandler;

// Downloads the window's items in order, one at a time over one multi
// handle, each continuing from the bytes already on disk, with up to three
// attempts per file. Posts Status events to the window (DownloadStatusId:
// 1/2 file starts, 3 progress at most every 200 ms, 20 file done, 10/2 pause
// and resume, 30 failure; then DownloadStoppedId 21 or DownloadCompleteId 0).
//
// A file with a SHA-256 digest is checked as its bytes arrive (a continued
// file from the bytes on disk first). A mismatch logs both digests, deletes
// the file and fetches it once more from byte 0 (a new status 1); a second
// mismatch fails the run with the message "E_VERIFY".
//
// A quiet second on the sockets runs the connectivity probe (the
// configuration document URL, within the fetch limits of CURLer; a stop ends
// it at once); a failed probe ends the run. An attempt that receives no byte
// for NoDataTimeout ends as a failed attempt.
//
// Threads: the body, libcurl and the files are the worker's alone. The hooks
// run on the GUI thread while the worker may be inside libcurl (the pause is
// cooperative), so they never touch a handle: they post their
// status, built from atomic counters, and hand the pause or continue to the
// worker, which applies it to its own transfer in its loop and wakes from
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

    // Keeps a copy of the resume record at path in step with the bytes on
    // disk: saved as the run starts, after every kRecordStep bytes of a file
    // once they are synced, and as each file ends, so that a crash or a
    // power loss costs at most that much of the current file. Before Start.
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

    // How long an attempt may go without receiving a byte.
    static constexpr int kNoDataTimeoutMillis = 60 * 1000;
    // Tests shorten it; applies to attempts that start afterwards.
    static void SetNoDataTimeout(int millis);
    static int GetNoDataTimeout();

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
    // Fetches the item to its end: attempts that bring bytes go on at once;
    // one that failed because the server or network was gone waits and tries
    // again while the patience lasts; other failures count, three end it.
    void FetchWithRetries(DownloadItem& item);
    // The wait before the next try (the waits-th in a row), counting down in
    // statuses; raises unexpected_error once the patience is spent.
    void WaitToReconnect(DownloadItem& item, int waits);
    // The wait loop of one transfer; false when it stopped receiving.
    bool RunTransfer(DownloadItem& item);
    // Why the finished transfer did not complete the file; empty on success.
    wxString JudgeTransfer(DownloadItem& item);
    bool CheckConnection();
    // True when the item is not checked or its bytes match its digest; on a
    // mismatch logs both digests and empties the file (downloaded 0).
    bool CheckDigest(DownloadItem& item);
    // Brings the transfer's libcurl pause state in line with the hooks' wish.
    void ApplyPauseRequest(DownloadItem& item);
    // Takes up a new speed limit and lets a held block go when its time has
    // come; answers how long the held block must still wait (zero when
    // nothing is held).
    Clock::duration ApplySpeedLimit(DownloadItem& item);

    static size_t OnWrite(char* data, size_t size, size_t count, void* self);
    size_t Write(const char* data, size_t length);
    // Decides, on the first block of an attempt, whether the answer may be
    // written at the bytes on disk.
    bool AcceptResponse(DownloadItem& item);

    // The item list is fixed while the thread lives and only the current
    // item's count changes, so the totals are kept rather than summed over
    // the list for every status.
    void SetCurrent(DownloadItem* item);
    // The handle for the item's next attempt: its own, or the one the last
    // finished file left, or a new one.
    void PrepareTransfer(DownloadItem& item);
    // The item is done with: its file is closed and its handle kept for the
    // next file.
    void Release(DownloadItem& item);

    Status MakeStatus(uint64_t speed) const;
    Status MakeStatus();  // worker: reads the current transfer's speed
    void Post(int eventId, const Status& status);
    void PostCode(int eventId, StatusCode code);
    void CloseAll();
    // Syncs the current file and saves the kept record (when there is one).
    void RecordProgress(DownloadItem* item);
    // Code 30, then the stopped event.
    void EndWithFailure();

    CurlMultiPtr multi;
    std::shared_ptr<CURLer> curler;
    std::atomic<DownloadItem*> current{nullptr};
    uint64_t totalSize = 0;
    // Guards `othersDone` together with the switch of `current`, for the
    // statuses the hooks build on the GUI thread.
    mutable std::mutex figuresLock;
    // Sum of `downloaded` over every item but the current one.
    uint64_t othersDone = 0;
    // The handle of the last finished file, configured again for the next.
    CurlEasyPtr spare;
    wxEvtHandler* window;
    wxString probeUrl;
    DownloadItemList* items;
    std::shared_ptr<TimeChecker> throttle;
    // The language key of the failure status: "E_UNEXPECTED", or "E_VERIFY"
    // for a file that failed its digest twice.
    wxString failureMessage = "E_UNEXPECTED";

    // Set by the hooks, applied by the worker.
    std::atomic<bool> pauseWanted{false};
    std::atomic<bool> stopWanted{false};
    // The worker's last speed reading, for statuses the hooks build.
    std::atomic<uint64_t> lastSpeed{0};
    // Set from any thread, taken up by the worker into `pacer`.
    std::atomic<uint64_t> maxSpeed{0};
    RatePacer pacer;

    // The kept resume record (worker only once started).
    std::unique_ptr<ResumerInfo> record;
    wxString recordPath;
    // The current file's count when the record was last saved.
    uint64_t recordedAt = 0;
    bool recordFailed = false;
    bool syncFailed = false;

    // The attempt under way (worker only).
    bool transferPaused = false;
    // The write callback held a block back for the speed limit; libcurl
    // keeps it and stops reading until ApplySpeedLimit continues it.
    bool paced = false;
    size_t heldLength = 0;
    bool responseChecked = false;
    bool failureTransient = false;
    // The last time bytes arrived (the patience counts from it).
    Clock::time_point lastProgress;
    bool responseAccepted = false;
    uint64_t attemptStart = 0;
    wxString rejectReason;
    Clock::time_point lastData;
};
