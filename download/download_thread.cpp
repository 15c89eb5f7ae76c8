#include "download/download_thread.h"

#include "core/app_services.h"
#include "core/base_info.h"
#include "core/stop_error.h"
#include "core/unexpected_error.h"
#include "download/status.h"
#include "download/thread_events.h"
#include "download/time_checker.h"
#include "log/logger.h"

#include <wx/event.h>

#include <strings.h>

#include <cerrno>
#include <cstdlib>
#include <stdexcept>
#include <vector>

namespace {
constexpr int kAttempts = 3;
constexpr int kQuietMillis = 1000;
// While the worker holds its own transfer paused (between a resume and its
// hook), it looks at the hooks' wish more often.
constexpr int kPausedWaitMillis = 100;

std::atomic<int> gNoDataTimeout{DownloadThread::kNoDataTimeoutMillis};

Logger* Log() { return AppServices::GetLogger(); }

// The first byte position of a "Content-Range: bytes a-b/n" answer, or -1.
long long RangeStart(CURL* handle) {
    curl_header* header = nullptr;
    if (curl_easy_header(handle, "Content-Range", 0, CURLH_HEADER, -1, &header) != CURLHE_OK) return -1;
    const char* text = header->value;
    while (*text == ' ') ++text;
    if (strncasecmp(text, "bytes", 5) != 0) return -1;
    text += 5;
    while (*text == ' ') ++text;
    char* end = nullptr;
    errno = 0;
    long long start = std::strtoll(text, &end, 10);
    if (end == text || *end != '-' || errno != 0) return -1;
    return start;
}

wxString ContentRangeText(CURL* handle) {
    curl_header* header = nullptr;
    if (curl_easy_header(handle, "Content-Range", 0, CURLH_HEADER, -1, &header) != CURLHE_OK) return "none";
    return header->value;
}
}  // namespace

DownloadThread::DownloadThread(DownloadItemList* items_, wxEvtHandler* window_, DownloadThread** threadRef_,
                               wxCriticalSection* lock_)
    : curler(std::make_shared<CURLer>()),
      threadRef(threadRef_),
      window(window_),
      lock(lock_),
      items(items_),
      throttle(std::make_shared<TimeChecker>(200)) {
    multi = curler->CreateMulti();
    if (!items->empty()) current = items->front().get();
}

DownloadThread::~DownloadThread() {
    wxCriticalSectionLocker locker(*lock);
    *threadRef = nullptr;
    CURLer::DestroyMulti(multi);
}

void DownloadThread::SetNoDataTimeout(int millis) { gNoDataTimeout = millis; }
int DownloadThread::GetNoDataTimeout() { return gNoDataTimeout; }

wxThread::ExitCode DownloadThread::Entry() {
    try {
        try {
            for (const auto& entry : *items) {
                DownloadItem& item = *entry;
                item.OpenOutput();  // a file that cannot be opened fails at its first write
                current = &item;
                if (item.IsComplete()) continue;
                PostCode(ThreadEvents::DownloadStatusId(), item.GetDownloaded() == 0 ? 1 : 2);
                bool done = false;
                for (int attempt = 0; attempt < kAttempts && !done; ++attempt) done = DownloadFile(item);
                if (!done) throw unexpected_error();
                Status status = MakeStatus();
                status.SetCode(20);
                status.SetMessage(item.GetUrl());
                Post(ThreadEvents::DownloadStatusId(), status);
            }
            CloseAll();
            PostCode(ThreadEvents::DownloadCompleteId(), 0);
        } catch (const stop_error&) {
            CloseAll();
            if (current) PostCode(ThreadEvents::DownloadStoppedId(), 21);
        }
    } catch (const unexpected_error&) {
        EndWithFailure();
    } catch (const std::exception& e) {
        // Nothing may leave a thread body; end the run as a failure.
        Log()->ErrorLog(wxString("Download thread failed : ") + e.what());
        EndWithFailure();
    }
    return 0;
}

bool DownloadThread::DownloadFile(DownloadItem& item) {
    try {
        item.SetHandle(
            curler->CreateRangeTransfer(item.GetUrl(), this, &DownloadThread::OnWrite, item.GetDownloaded(), item.GetSize()));
        CURL* handle = item.GetHandle();
        responseChecked = false;
        responseAccepted = false;
        rejectReason.clear();
        attemptStart = item.GetDownloaded();
        transferPaused = false;
        lastData = Clock::now();

        CURLer::AddTransfer(multi.get(), handle);
        // Out of the multi handle on every way out: the next attempt, or the
        // thread's end, must find it detached.
        struct Detach {
            CURLM* m;
            CURL* h;
            ~Detach() { CURLer::DetachTransfer(m, h); }
        } detach{multi.get(), handle};

        wxString failure;
        if (RunTransfer(item)) {
            failure = JudgeTransfer(item);
        } else {
            failure = wxString::Format("No data received for %d milliseconds of http accessor, url : %s",
                                       GetNoDataTimeout(), item.GetUrl());
        }
        if (failure.empty()) return true;
        Log()->ErrorLog(failure);
    } catch (const std::runtime_error& e) {
        Log()->ErrorLog(e.what());
        return false;
    }
    if (!CheckConnection()) throw unexpected_error();
    return false;
}

bool DownloadThread::RunTransfer(DownloadItem& item) {
    const auto noDataLimit = std::chrono::milliseconds(GetNoDataTimeout());
    int running = 0;
    CURLer::PerformAll(multi.get(), running);
    while (running != 0) {
        ApplyPauseRequest(item);
        const auto parkedAt = Clock::now();
        if (TestDestroy()) throw stop_error();
        lastData += Clock::now() - parkedAt;  // time parked in a pause is not silence
        ApplyPauseRequest(item);

        int n = CURLer::WaitActivity(multi.get(), transferPaused ? kPausedWaitMillis : kQuietMillis);
        if (n == -1)
            throw std::runtime_error("SelectCURLM Error (" + std::to_string(n) +
                                     "), System Code : " + std::to_string(errno));
        if (n == 0 && !transferPaused && !CheckConnection()) throw unexpected_error();
        CURLer::PerformAll(multi.get(), running);

        if (transferPaused) {
            lastData = Clock::now();
        } else if (running != 0 && Clock::now() - lastData >= noDataLimit) {
            return false;
        }
    }
    return true;
}

wxString DownloadThread::JudgeTransfer(DownloadItem& item) {
    CURL* handle = item.GetHandle();
    bool finished = false;
    CURLcode result = CURLE_OK;
    int remaining = 0;
    while (CURLMsg* message = CURLer::ReadDone(multi.get(), remaining)) {
        if (message->msg == CURLMSG_DONE && message->easy_handle == handle) {
            finished = true;
            result = message->data.result;
        }
    }
    try {
        CURLer::CheckStatus(CURLer::GetResponseCode(handle));
        if (!rejectReason.empty()) return rejectReason;
        if (!finished) return "Transfer of http accessor ended without a result, url : " + item.GetUrl();
        CURLer::CheckCode(result);
    } catch (const std::runtime_error& e) {
        return e.what();
    }
    if (item.GetDownloaded() < item.GetSize()) {
        return wxString::Format("Transfer of http accessor ended early : %llu of %llu bytes, url : %s",
                                static_cast<unsigned long long>(item.GetDownloaded()),
                                static_cast<unsigned long long>(item.GetSize()), item.GetUrl());
    }
    return wxString();
}

bool DownloadThread::CheckConnection() {
    auto probe = std::make_shared<CURLer>();
    std::vector<char> bytes;
    const wxString url = AppServices::GetBaseInfo()->GetConfigUrl();
    for (int attempt = 1; attempt <= kAttempts; ++attempt) {
        try {
            // Bounded by the fetch limits, and by a stop, which the wait
            // sees within a tenth of a second.
            probe->Fetch(url, bytes, &stopWanted);
            break;
        } catch (const CURLer::TimeLimitError& e) {
            bytes.clear();
            Log()->ErrorLog(wxString("Connection check failed : ") + e.what());
            break;
        } catch (const std::runtime_error& e) {
            if (stopWanted) break;
            if (attempt == kAttempts) {
                bytes.clear();
                Log()->ErrorLog(wxString("Connection check failed : ") + e.what());
            }
        }
    }
    if (stopWanted) throw stop_error();
    return !bytes.empty();
}

void DownloadThread::ApplyPauseRequest(DownloadItem& item) {
    const bool wanted = pauseWanted.load();
    if (wanted == transferPaused) return;
    // Continuing may deliver held data through OnWrite right here.
    if (wanted)
        CURLer::PauseTransfer(item.GetHandle());
    else
        CURLer::ContinueTransfer(item.GetHandle());
    transferPaused = wanted;
}

size_t DownloadThread::OnWrite(char* data, size_t size, size_t count, void* self) {
    return static_cast<DownloadThread*>(self)->Write(data, size * count);
}

size_t DownloadThread::Write(const char* data, size_t length) {
    DownloadItem* item = current.load();
    if (!item) return 0;
    if (!responseChecked) {
        responseChecked = true;
        responseAccepted = AcceptResponse(*item);
    }
    if (!responseAccepted) return 0;  // libcurl ends the transfer with a write error
    size_t written = item->WriteOutput(data, length);
    lastData = Clock::now();
    if (throttle->IsElapsed()) PostCode(ThreadEvents::DownloadStatusId(), 3);
    return written;
}

bool DownloadThread::AcceptResponse(DownloadItem& item) {
    CURL* handle = item.GetHandle();
    const long status = CURLer::GetResponseCode(handle);
    if (CURLer::IsErrorStatus(status)) return false;  // an error page never goes into the file
    if (status == 206) {
        if (RangeStart(handle) == static_cast<long long>(attemptStart)) return true;
        rejectReason = wxString::Format("Unexpected range of http accessor : %s, expected start %llu, url : %s",
                                        ContentRangeText(handle), static_cast<unsigned long long>(attemptStart),
                                        item.GetUrl());
        return false;
    }
    if (status == 200) {
        // The whole file came instead of the range: start the file again
        // rather than append it behind the partial data.
        if (item.GetDownloaded() == 0) return true;
        if (item.RestartOutput()) {
            Log()->WarnLog("Server ignored the range of http accessor, restarting : " + item.GetUrl());
            return true;
        }
        rejectReason = "Fail to restart file for a whole answer of http accessor : " + item.GetLocalPath();
        return false;
    }
    rejectReason = wxString::Format("Unexpected http status code of http accessor [%ld]", status);
    return false;
}

Status DownloadThread::MakeStatus(uint64_t speed) const {
    uint64_t totalSize = 0;
    uint64_t totalDone = 0;
    for (const auto& entry : *items) {
        totalSize += entry->GetSize();
        totalDone += entry->GetDownloaded();
    }
    const DownloadItem* item = current.load();
    if (!item) return Status(totalSize, totalDone, speed, 0, 0, wxString(), wxString());
    return Status(totalSize, totalDone, speed, item->GetSize(), item->GetDownloaded(), item->GetUrl(),
                  item->GetGroup());
}

Status DownloadThread::MakeStatus() {
    const DownloadItem* item = current.load();
    const uint64_t speed = item ? CURLer::GetSpeed(item->GetHandle()) : 0;
    lastSpeed = speed;
    return MakeStatus(speed);
}

void DownloadThread::Post(int eventId, const Status& status) {
    auto* event = new wxThreadEvent(wxEVT_THREAD, eventId);
    event->SetPayload(status);
    wxQueueEvent(window, event);
}

void DownloadThread::PostCode(int eventId, int code) {
    Status status = MakeStatus();
    status.SetCode(code);
    Post(eventId, status);
}

void DownloadThread::EndWithFailure() {
    // Not throttled: a failed run always shows its error before the stopped
    // event.
    Status status = MakeStatus();
    status.SetCode(30);
    status.SetMessage("E_UNEXPECTED");
    Post(ThreadEvents::DownloadStatusId(), status);
    CloseAll();
    if (current) PostCode(ThreadEvents::DownloadStoppedId(), 21);
}

void DownloadThread::CloseAll() {
    for (const auto& entry : *items) entry->CloseOutput();
}

bool DownloadThread::OnPause() {
    if (current.load()) {
        pauseWanted = true;
        CURLer::WakeUp(multi.get());
        Status status = MakeStatus(lastSpeed);
        status.SetCode(10);
        Post(ThreadEvents::DownloadStatusId(), status);
    }
    return true;
}

bool DownloadThread::OnResume() {
    if (current.load()) {
        Status status = MakeStatus(lastSpeed);
        status.SetCode(2);
        Post(ThreadEvents::DownloadStatusId(), status);
        pauseWanted = false;
        CURLer::WakeUp(multi.get());
    }
    return true;
}

bool DownloadThread::OnStop() {
    stopWanted = true;
    if (current.load()) {
        pauseWanted = true;
        CURLer::WakeUp(multi.get());
    }
    return true;
}
