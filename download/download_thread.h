#pragma once

#include "download/curler.h"
#include "download/download_item.h"
#include "download/thread.h"

#include <wx/string.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>

class Status;
class TimeChecker;
class wxEvtHandler;
class wxCriticalSection;

// Downloads the window's items in order, one at a time over one multi
// handle, each continuing from the bytes already on disk, with up to three
// attempts per file. Posts Status events to the window (DownloadStatusId:
// 1/2 file starts, 3 progress at most every 200 ms, 20 file done, 10/2 pause
// and resume, 30 failure; then DownloadStoppedId 21 or DownloadCompleteId 0).
//
// A quiet second on the sockets runs the connectivity probe (the
// configuration document URL, within the fetch limits of CURLer; a stop ends
// it at once); a failed probe ends the run. An attempt that receives no byte
// for NoDataTimeout ends as a failed attempt.
//
// Threads: the body, libcurl and the files are the worker's alone. The hooks
// run on the GUI thread while the worker may be inside libcurl (wxThread's
// pause is cooperative here), so they never touch a handle: they post their
// status, built from atomic counters, and hand the pause or continue to the
// worker, which applies it to its own transfer in its loop and wakes from
// its wait for it.
class DownloadThread : public Thread {
public:
    DownloadThread(DownloadItemList* items, wxEvtHandler* window, DownloadThread** threadRef,
                   wxCriticalSection* lock);
    ~DownloadThread() override;

    bool OnPause() override;
    bool OnResume() override;
    bool OnStop() override;

    // How long an attempt may go without receiving a byte.
    static constexpr int kNoDataTimeoutMillis = 60 * 1000;
    // Tests shorten it; applies to attempts that start afterwards.
    static void SetNoDataTimeout(int millis);
    static int GetNoDataTimeout();

protected:
    ExitCode Entry() override;

private:
    using Clock = std::chrono::steady_clock;

    // One attempt at the item's missing bytes; false when it failed but the
    // network answers (the caller retries).
    bool DownloadFile(DownloadItem& item);
    // The wait loop of one transfer; false when it stopped receiving.
    bool RunTransfer(DownloadItem& item);
    // Why the finished transfer did not complete the file; empty on success.
    wxString JudgeTransfer(DownloadItem& item);
    bool CheckConnection();
    // Brings the transfer's libcurl pause state in line with the hooks' wish.
    void ApplyPauseRequest(DownloadItem& item);

    static size_t OnWrite(char* data, size_t size, size_t count, void* self);
    size_t Write(const char* data, size_t length);
    // Decides, on the first block of an attempt, whether the answer may be
    // written at the bytes on disk.
    bool AcceptResponse(DownloadItem& item);

    Status MakeStatus(uint64_t speed) const;
    Status MakeStatus();  // worker: reads the current transfer's speed
    void Post(int eventId, const Status& status);
    void PostCode(int eventId, int code);
    void CloseAll();
    // Code 30, then the stopped event.
    void EndWithFailure();

    CurlMultiPtr multi;
    std::shared_ptr<CURLer> curler;
    std::atomic<DownloadItem*> current{nullptr};
    DownloadThread** threadRef;
    wxEvtHandler* window;
    wxCriticalSection* lock;
    DownloadItemList* items;
    std::shared_ptr<TimeChecker> throttle;

    // Set by the hooks, applied by the worker.
    std::atomic<bool> pauseWanted{false};
    std::atomic<bool> stopWanted{false};
    // The worker's last speed reading, for statuses the hooks build.
    std::atomic<uint64_t> lastSpeed{0};

    // The attempt under way (worker only).
    bool transferPaused = false;
    bool responseChecked = false;
    bool responseAccepted = false;
    uint64_t attemptStart = 0;
    wxString rejectReason;
    Clock::time_point lastData;
};
