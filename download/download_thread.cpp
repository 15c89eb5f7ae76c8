#include "download/download_thread.h"

#include "config/resume_entry.h"
#include "config/resume_file.h"

#include "core/app_services.h"
#include "core/stop_error.h"
#include "core/unexpected_error.h"
#include "download/status.h"
#include "download/thread_events.h"
#include "download/time_checker.h"
#include "log/logger.h"

#include <wx/event.h>

#include <strings.h>

#include <algorithm>
#include <thread>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <stdexcept>
#include <vector>

namespace {
constexpr int kAttempts = 3;
constexpr int kQuietMillis = 1000;
// While the worker holds its own transfer paused (between a resume and its
// hook), it looks at the hooks' wish more often.
constexpr int kPausedWaitMillis = 100;

std::atomic<int> gNoDataTimeout{DownloadThread::kNoDataTimeoutMillis};
std::atomic<int> gReconnectPatience{DownloadThread::kReconnectPatienceMillis};

// The quiet-second probe found the network gone, in the middle of an attempt.
struct connection_lost {};

// Results of a transfer that mean the server or the path to it went away,
// not that it answered something wrong.
bool IsTransient(CURLcode result) {
    switch (result) {
        case CURLE_COULDNT_RESOLVE_HOST:
        case CURLE_COULDNT_CONNECT:
        case CURLE_OPERATION_TIMEDOUT:
        case CURLE_SEND_ERROR:
        case CURLE_RECV_ERROR:
        case CURLE_GOT_NOTHING:
        case CURLE_PARTIAL_FILE: return true;
        default: return false;
    }
}

Logger* Log() { return AppServices::GetLogger(); }

// The first byte position and the total length of a "Content-Range: bytes
// a-b/n" answer. start is -1 when the header is missing or unreadable; total
// is -1 when the server does not know it ("*").
struct ContentRange {
    long long start = -1;
    long long total = -1;
};

ContentRange ParseContentRange(CURL* handle) {
    ContentRange range;
    curl_header* header = nullptr;
    if (curl_easy_header(handle, "Content-Range", 0, CURLH_HEADER, -1, &header) != CURLHE_OK) return range;
    const char* text = header->value;
    while (*text == ' ') ++text;
    if (strncasecmp(text, "bytes", 5) != 0) return range;
    text += 5;
    while (*text == ' ') ++text;
    char* end = nullptr;
    errno = 0;
    long long start = std::strtoll(text, &end, 10);
    if (end == text || *end != '-' || errno != 0) return range;
    const char* slash = std::strchr(end, '/');
    if (!slash) return range;
    if (slash[1] != '*') {
        const char* totalText = slash + 1;
        errno = 0;
        long long total = std::strtoll(totalText, &end, 10);
        if (end == totalText || errno != 0 || total < 0) return range;
        range.total = total;
    }
    range.start = start;
    return range;
}

wxString SizeMismatch(long long served, uint64_t expected, const wxString& url) {
    return wxString::Format("Size of http accessor differs : %lld bytes served, %llu bytes expected, url : %s",
                            served, static_cast<unsigned long long>(expected), url);
}

wxString ContentRangeText(CURL* handle) {
    curl_header* header = nullptr;
    if (curl_easy_header(handle, "Content-Range", 0, CURLH_HEADER, -1, &header) != CURLHE_OK) return "none";
    return header->value;
}
}  // namespace

DownloadThread::DownloadThread(DownloadItemList* items_, wxEvtHandler* window_, const wxString& probeUrl_)
    : curler(std::make_shared<CURLer>()),
      window(window_),
      probeUrl(probeUrl_),
      items(items_),
      throttle(std::make_shared<TimeChecker>(200)) {
    multi = curler->CreateMulti();
    for (const auto& entry : *items) {
        totalSize += entry->GetSize();
        othersDone += entry->GetDownloaded();
    }
    if (!items->empty()) {
        current = items->front().get();
        othersDone -= items->front()->GetDownloaded();
    }
}

DownloadThread::~DownloadThread() {
    StopAndJoin();
    CURLer::DestroyMulti(multi);
}

void DownloadThread::KeepResumeRecord(const ResumerInfo& value, const wxString& path) {
    record = std::make_unique<ResumerInfo>(value);
    recordPath = path;
}

void DownloadThread::RecordProgress(DownloadItem* item) {
    if (!record) return;
    // The bytes first, then the count that claims them.
    if (item && item->IsOutputOpen() && !item->SyncOutput() && !syncFailed) {
        syncFailed = true;  // once: a file system without it says so every time
        Log()->WarnLog("Fail to sync file : " + item->GetLocalPath());
    }
    for (const std::shared_ptr<DownloadItem>& each : *items) {
        ResumeEntry* entry = record->FindByUrl(each->GetUrl());
        if (!entry) continue;
        entry->fileSize = static_cast<int64_t>(each->GetSize());
        entry->downloadedSize = static_cast<int64_t>(each->GetDownloaded());
    }
    if (!ResumeFile::SaveResumeFile(*record, recordPath) && !recordFailed) {
        recordFailed = true;  // once: the download itself goes on
        Log()->WarnLog("Fail to record resume information");
    }
    recordedAt = item ? item->GetDownloaded() : 0;
}

void DownloadThread::SetReconnectPatience(int millis) { gReconnectPatience = millis; }
int DownloadThread::GetReconnectPatience() { return gReconnectPatience; }

void DownloadThread::FetchWithRetries(DownloadItem& item) {
    lastProgress = Clock::now();
    int attempts = 0;
    int waits = 0;
    // The most of the file there has been: bytes that only fill what an
    // answer cut back again are no progress.
    uint64_t reached = item.GetDownloaded();
    for (;;) {
        if (DownloadFile(item)) return;
        if (item.GetDownloaded() > reached) {
            // The file grew: a flaky link, not a dead one. Go on from there.
            reached = item.GetDownloaded();
            attempts = 0;
            waits = 0;
            continue;
        }
        if (!failureTransient) {
            if (++attempts >= kAttempts) throw unexpected_error();
            continue;
        }
        WaitToReconnect(item, waits++);
    }
}

void DownloadThread::WaitToReconnect(DownloadItem& item, int waits) {
    const auto patience = std::chrono::milliseconds(GetReconnectPatience());
    if (Clock::now() - lastProgress >= patience) {
        Log()->ErrorLog(wxString::Format("No progress for %lld seconds, giving up : %s",
                                         static_cast<long long>(std::chrono::duration_cast<std::chrono::seconds>(
                                                                    Clock::now() - lastProgress)
                                                                    .count()),
                                         item.GetUrl()));
        throw unexpected_error();
    }
    const int seconds = std::min(30, 1 << std::min(waits, 5));
    // One last try when the patience runs out, not a wait past it.
    Clock::time_point until = std::min(Clock::now() + std::chrono::seconds(seconds), lastProgress + patience);
    Log()->WarnLog(wxString::Format("Reconnecting in %d seconds : %s", seconds, item.GetUrl()));
    long long shown = -1;
    for (;;) {
        const auto left = until - Clock::now();
        if (left <= Clock::duration::zero()) break;
        const long long secondsLeft = std::chrono::ceil<std::chrono::seconds>(left).count();
        if (secondsLeft != shown) {
            shown = secondsLeft;
            Status status = MakeStatus(0);
            status.SetCode(StatusCode::Reconnecting);
            status.SetMessage(wxString::Format("%lld", secondsLeft));
            Post(ThreadEvents::DownloadStatusId(), status);
        }
        // A pause holds the count-down; its time is not the server's silence.
        const Clock::time_point parkedAt = Clock::now();
        if (TestDestroy()) throw stop_error();
        const Clock::duration heldFor = Clock::now() - parkedAt;
        until += heldFor;
        lastProgress += heldFor;
        std::this_thread::sleep_for(std::min<Clock::duration>(left, std::chrono::milliseconds(100)));
    }
}

void DownloadThread::SetNoDataTimeout(int millis) { gNoDataTimeout = millis; }
int DownloadThread::GetNoDataTimeout() { return gNoDataTimeout; }

void DownloadThread::Entry() {
    try {
        try {
            for (const auto& entry : *items) {
                DownloadItem& item = *entry;
                // Current first: opening may correct the item's count, which
                // the kept totals must see as the current item's.
                SetCurrent(&item);
                // A file that cannot be opened fails at its first write. Hashing
                // what is on disk may take a while: it stops and pauses too.
                item.OpenOutput([this]() { ThrowIfStopRequested(); });
                RecordProgress(&item);
                // A checked file whose bytes do not match is fetched once
                // more from byte 0; a second mismatch ends the run.
                int mismatches = 0;
                if (item.IsComplete()) {
                    if (CheckDigest(item)) {
                        Release(item);
                        continue;
                    }
                    ++mismatches;
                }
                PostCode(ThreadEvents::DownloadStatusId(),
                         item.GetDownloaded() == 0 ? StatusCode::FileStarts : StatusCode::FileContinues);
                for (;;) {
                    FetchWithRetries(item);
                    if (CheckDigest(item)) break;
                    RecordProgress(&item);
                    if (++mismatches > 1) {
                        failureMessage = "E_VERIFY";
                        throw unexpected_error();
                    }
                    PostCode(ThreadEvents::DownloadStatusId(), StatusCode::FileStarts);
                }
                RecordProgress(&item);
                Status status = MakeStatus();
                status.SetCode(StatusCode::FileDone);
                status.SetMessage(item.GetUrl());
                Post(ThreadEvents::DownloadStatusId(), status);
                Release(item);
            }
            CloseAll();
            PostCode(ThreadEvents::DownloadCompleteId(), StatusCode::AllDownloaded);
        } catch (const stop_error&) {
            CloseAll();
            PostCode(ThreadEvents::DownloadStoppedId(), StatusCode::DownloadStopped);
        }
    } catch (const unexpected_error&) {
        EndWithFailure();
    } catch (const std::exception& e) {
        // Nothing may leave a thread body; end the run as a failure.
        Log()->ErrorLog(wxString("Download thread failed : ") + e.what());
        EndWithFailure();
    }
}

bool DownloadThread::CheckDigest(DownloadItem& item) {
    // A size nobody knows leaves nothing to fetch again.
    if (!item.IsChecked() || item.GetSize() == 0) return true;
    const std::string got = item.DigestSoFar();
    if (got == item.GetSha256().ToStdString()) return true;
    Log()->ErrorLog(wxString::Format("sha256 mismatch of http accessor : expected %s, got %s, url : %s",
                                     item.GetSha256(), got.empty() ? std::string("none") : got, item.GetUrl()));
    if (!item.DiscardOutput()) throw unexpected_error();
    return false;
}

void DownloadThread::SetCurrent(DownloadItem* item) {
    std::lock_guard<std::mutex> guard(figuresLock);
    DownloadItem* previous = current.load();
    if (previous == item) return;
    if (previous) othersDone += previous->GetDownloaded();
    if (item) othersDone -= item->GetDownloaded();
    current = item;
}

void DownloadThread::PrepareTransfer(DownloadItem& item) {
    CurlEasyPtr handle = item.TakeHandle();
    if (!handle) handle = std::move(spare);
    if (handle) {
        curler->ReuseRangeTransfer(handle.get(), item.GetUrl(), this, &DownloadThread::OnWrite, item.GetDownloaded(),
                                   item.GetSize() - 1);  // ranges name their last byte
        item.SetHandle(std::move(handle));
    } else {
        item.SetHandle(curler->CreateRangeTransfer(item.GetUrl(), this, &DownloadThread::OnWrite,
                                                   item.GetDownloaded(), item.GetSize() - 1));
    }
}

void DownloadThread::Release(DownloadItem& item) {
    item.CloseOutput();
    // A transfer left paused keeps libcurl's pause state: not worth reusing.
    CurlEasyPtr handle = item.TakeHandle();
    if (handle && !transferPaused && !paced) spare = std::move(handle);
}

bool DownloadThread::DownloadFile(DownloadItem& item) {
    failureTransient = false;
    try {
        PrepareTransfer(item);
        CURL* handle = item.GetHandle();
        responseChecked = false;
        responseAccepted = false;
        rejectReason.clear();
        attemptStart = item.GetDownloaded();
        transferPaused = false;
        paced = false;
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
            failureTransient = true;
            failure = wxString::Format("No data received for %d milliseconds of http accessor, url : %s",
                                       GetNoDataTimeout(), item.GetUrl());
        }
        if (failure.empty()) return true;
        Log()->ErrorLog(failure);
    } catch (const connection_lost&) {
        failureTransient = true;
        return false;
    } catch (const std::runtime_error& e) {
        Log()->ErrorLog(e.what());
        return false;
    }
    // Whatever the answer was, a network that is gone makes it a wait.
    if (!failureTransient && !CheckConnection()) failureTransient = true;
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
        // Time parked in a pause is neither silence nor lost patience.
        const Clock::duration parkedFor = Clock::now() - parkedAt;
        lastData += parkedFor;
        lastProgress += parkedFor;
        ApplyPauseRequest(item);
        const auto heldFor = ApplySpeedLimit(item);

        int waitMillis = transferPaused ? kPausedWaitMillis : kQuietMillis;
        if (paced && !transferPaused) {
            const auto millis = std::chrono::ceil<std::chrono::milliseconds>(heldFor).count();
            waitMillis = static_cast<int>(std::max<long long>(1, std::min<long long>(millis, kQuietMillis)));
        }
        int n = CURLer::WaitActivity(multi.get(), waitMillis);
        if (n == -1)
            throw std::runtime_error("SelectCURLM Error (" + std::to_string(n) +
                                     "), System Code : " + std::to_string(errno));
        // A transfer held back on purpose is quiet on purpose.
        if (n == 0 && !transferPaused && !paced && !CheckConnection()) throw connection_lost();
        CURLer::PerformAll(multi.get(), running);

        if (transferPaused || paced) {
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
    // The server or the path to it went away: worth waiting for.
    if (finished && IsTransient(result)) failureTransient = true;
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
    // Complete means the file itself has exactly its size, not just the count.
    const long long length = item.GetOutputLength();
    if (length != static_cast<long long>(item.GetSize())) {
        return wxString::Format("Length of downloaded file differs : %lld bytes on disk, %llu bytes expected, path : %s",
                                length, static_cast<unsigned long long>(item.GetSize()), item.GetLocalPath());
    }
    return wxString();
}

bool DownloadThread::CheckConnection() {
    auto probe = std::make_shared<CURLer>();
    std::vector<char> bytes;
    for (int attempt = 1; attempt <= kAttempts; ++attempt) {
        try {
            // Bounded by the fetch limits, and by a stop, which the wait
            // sees within a tenth of a second.
            probe->Fetch(probeUrl, bytes, &stopWanted);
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

void DownloadThread::SetMaxSpeed(uint64_t bytesPerSecond) {
    if (maxSpeed.exchange(bytesPerSecond) == bytesPerSecond) return;
    CURLer::WakeUp(multi.get());
}

DownloadThread::Clock::duration DownloadThread::ApplySpeedLimit(DownloadItem& item) {
    const uint64_t wanted = maxSpeed.load();
    if (wanted != pacer.GetLimit()) pacer.SetLimit(wanted, Clock::now());
    if (!paced || transferPaused) return Clock::duration::zero();
    const auto wait = pacer.Delay(heldLength, Clock::now());
    if (wait > Clock::duration::zero()) return wait;
    // Continuing delivers the held block through OnWrite right here, where
    // the pacer lets it pass (or holds it again).
    paced = false;
    CURLer::ContinueTransfer(item.GetHandle());
    return paced ? pacer.Delay(heldLength, Clock::now()) : Clock::duration::zero();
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
    if (item->GetDownloaded() + length > item->GetSize()) {
        // More than the file holds: the file is not the one that was sized.
        // This attempt's bytes cannot be trusted either.
        rejectReason = wxString::Format(
            "Answer of http accessor longer than the file : more than %llu bytes, url : %s",
            static_cast<unsigned long long>(item->GetSize()), item->GetUrl());
        if (!item->CutOutput(attemptStart)) rejectReason += ", and the file could not be cut back";
        responseAccepted = false;
        return 0;
    }
    if (!pacer.Admit(length, Clock::now())) {
        paced = true;
        heldLength = length;
        return CURL_WRITEFUNC_PAUSE;
    }
    paced = false;
    size_t written = item->WriteOutput(data, length);
    lastData = Clock::now();
    if (written > 0) lastProgress = lastData;
    if (record && item->GetDownloaded() >= recordedAt + kRecordStep) RecordProgress(item);
    if (throttle->IsElapsed()) PostCode(ThreadEvents::DownloadStatusId(), StatusCode::Progress);
    return written;
}

bool DownloadThread::AcceptResponse(DownloadItem& item) {
    CURL* handle = item.GetHandle();
    const long status = CURLer::GetResponseCode(handle);
    if (CURLer::IsErrorStatus(status)) return false;  // an error page never goes into the file
    if (status == 206) {
        const ContentRange range = ParseContentRange(handle);
        if (range.start != static_cast<long long>(attemptStart)) {
            rejectReason = wxString::Format("Unexpected range of http accessor : %s, expected start %llu, url : %s",
                                            ContentRangeText(handle), static_cast<unsigned long long>(attemptStart),
                                            item.GetUrl());
            return false;
        }
        // The file changed on the server since it was sized: its bytes would
        // match neither version.
        if (range.total >= 0 && range.total != static_cast<long long>(item.GetSize())) {
            rejectReason = SizeMismatch(range.total, item.GetSize(), item.GetUrl());
            return false;
        }
        return true;
    }
    if (status == 200) {
        const long long length = CURLer::GetContentLength(handle);
        if (length >= 0 && length != static_cast<long long>(item.GetSize())) {
            rejectReason = SizeMismatch(length, item.GetSize(), item.GetUrl());
            return false;
        }
        // The whole file came instead of the range: start the file again
        // rather than append it behind the partial data.
        if (item.GetDownloaded() == 0) return true;
        if (item.RestartOutput()) {
            attemptStart = 0;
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
    std::lock_guard<std::mutex> guard(figuresLock);
    const DownloadItem* item = current.load();
    if (!item) return Status(totalSize, othersDone, speed, 0, 0, wxString(), wxString());
    const uint64_t fileDone = item->GetDownloaded();
    return Status(totalSize, othersDone + fileDone, speed, item->GetSize(), fileDone, item->GetUrl(),
                  item->GetGroup());
}

Status DownloadThread::MakeStatus() {
    const DownloadItem* item = current.load();
    const uint64_t speed = item ? CURLer::GetSpeed(item->GetHandle()) : 0;
    lastSpeed = speed;
    return MakeStatus(speed);
}

void DownloadThread::Post(int eventId, const Status& status) { ThreadEvents::Post(window, eventId, status); }

void DownloadThread::PostCode(int eventId, StatusCode code) {
    Status status = MakeStatus();
    status.SetCode(code);
    Post(eventId, status);
}

void DownloadThread::EndWithFailure() {
    // Not throttled: a failed run always shows its error before the stopped
    // event.
    Status status = MakeStatus();
    status.SetCode(StatusCode::Failure);
    status.SetMessage(failureMessage);
    Post(ThreadEvents::DownloadStatusId(), status);
    CloseAll();
    PostCode(ThreadEvents::DownloadStoppedId(), StatusCode::DownloadStopped);
}

void DownloadThread::CloseAll() {
    for (const auto& entry : *items) entry->CloseOutput();
}

void DownloadThread::OnPause() {
    if (current.load()) {
        pauseWanted = true;
        CURLer::WakeUp(multi.get());
        Status status = MakeStatus(lastSpeed);
        status.SetCode(StatusCode::Paused);
        Post(ThreadEvents::DownloadStatusId(), status);
    }
}

void DownloadThread::OnResume() {
    if (current.load()) {
        Status status = MakeStatus(lastSpeed);
        status.SetCode(StatusCode::FileContinues);
        Post(ThreadEvents::DownloadStatusId(), status);
        pauseWanted = false;
        CURLer::WakeUp(multi.get());
    }
}

void DownloadThread::OnStop() {
    stopWanted = true;
    if (current.load()) {
        pauseWanted = true;
        CURLer::WakeUp(multi.get());
    }
}
