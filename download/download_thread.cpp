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

#include "build_settings.h"

#include <wx/event.h>
#include <wx/filename.h>

#include <pthread.h>
#include <signal.h>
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
std::atomic<int> gConnectionLimit{build_settings::kMaxConnections};
// How long the connections of a file are watched before their sum is taken
// as their rate.
constexpr auto kMeasureWindow = std::chrono::milliseconds(200);
// A connection that brings this much is not held back by anything another
// connection could get round: it keeps the file to itself.
constexpr double kOpenLinkRate = 64.0 * 1024 * 1024;
// How long a small file may take before the files after it are fetched
// ahead: longer is the link's latency, which more connections hide.
constexpr auto kAheadAfter = std::chrono::milliseconds(10);

// The file changed on the server since it was sized.
struct file_changed {
    DownloadItem* item;
};
// Writing the file failed; errno kept.
struct write_failed {
    int error;
    DownloadItem* item;
};

wxString FolderOf(const wxString& path) {
    const wxString folder = wxFileName(path).GetPath();
    return folder.empty() ? wxString("/") : folder;
}
wxString NameOf(const wxString& path) { return wxFileName(path).GetFullName(); }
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
      throttle(std::make_shared<TimeChecker>(200)),
      maxConnections(GetConnectionLimit()) {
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
    DropAll();
    spares.clear();
    CURLer::DestroyMulti(multi);
}

void DownloadThread::SetConnectionLimit(int value) { gConnectionLimit = value < 1 ? 1 : value; }
int DownloadThread::GetConnectionLimit() { return gConnectionLimit; }

void DownloadThread::KeepResumeRecord(const ResumerInfo& value, const wxString& path) {
    record = std::make_unique<ResumerInfo>(value);
    recordPath = path;
}

void DownloadThread::RecordProgress(DownloadItem* item) {
    for (auto& connection : connections) connection->sinceRecord = 0;
    unrecorded = 0;
    // The bytes first, then the ranges that claim them, then the count.
    if (item && item->IsOutputOpen()) {
        const bool ranged = item->KeepsRanges() || !item->GetRanges().IsPrefixOnly();
        if ((record || ranged) && !item->SyncOutput() && !syncFailed) {
            syncFailed = true;  // once: a file system without it says so every time
            Log()->WarnLog("Fail to sync file : " + item->GetLocalPath());
        }
        if (ranged) item->SaveRanges();
    }
    if (!record) return;
    // Files fetched ahead are counted by the record too.
    for (DownloadItem* next : ahead) {
        if (next->IsOutputOpen() && next->GetDownloaded() > 0 && !next->SyncOutput() && !syncFailed) {
            syncFailed = true;
            Log()->WarnLog("Fail to sync file : " + next->GetLocalPath());
        }
    }
    for (const std::shared_ptr<DownloadItem>& each : *items) {
        ResumeEntry* entry = record->FindByUrl(each->GetUrl());
        if (!entry) continue;
        entry->fileSize = static_cast<int64_t>(each->GetSize());
        entry->downloadedSize = static_cast<int64_t>(each->GetPrefix());
    }
    if (!ResumeFile::SaveResumeFile(*record, recordPath) && !recordFailed) {
        recordFailed = true;  // once: the download itself goes on
        Log()->WarnLog("Fail to record resume information");
    }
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
            if (++attempts >= kAttempts) {
                if (lastHttpStatus > 0) Fail("E_HTTP_STATUS", wxString::Format("%ld", lastHttpStatus));
                throw unexpected_error();
            }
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
        Fail("E_SERVER_UNREACHABLE", CURLer::ServerOf(item.GetUrl()));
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

void DownloadThread::Fail(const wxString& key, const wxString& detail) {
    failureMessage = key;
    failureDetail = detail;
    throw unexpected_error();
}

void DownloadThread::Entry() {
    // Range transfers leave SIGPIPE to their thread (see ConfigureRange):
    // a write to a closed socket must never end the program.
    sigset_t pipe;
    sigemptyset(&pipe);
    sigaddset(&pipe, SIGPIPE);
    pthread_sigmask(SIG_BLOCK, &pipe, nullptr);
    try {
        try {
            try {
                for (currentIndex = 0; currentIndex < items->size(); ++currentIndex) {
                    DownloadItem& item = *(*items)[currentIndex];
                    // Current first: opening may correct the item's count, which
                    // the kept totals must see as the current item's.
                    const bool fetchedAhead = SetCurrent(&item);
                    // A file that cannot be opened fails at its first write. Hashing
                    // what is on disk may take a while: it stops and pauses too.
                    // A file fetched ahead was opened empty then and is still open.
                    if (!fetchedAhead) item.OpenOutput([this]() { ThrowIfStopRequested(); });
                    if (currentIndex == 0) RecordProgress(&item);
                    // A checked file whose bytes do not match is fetched once
                    // more from byte 0; a second mismatch ends the run.
                    int mismatches = 0;
                    if (item.IsComplete() && !fetchedAhead) {
                        if (CheckDigest(item)) {
                            item.CloseOutput();
                            continue;
                        }
                        ++mismatches;
                    }
                    if (fetchedAhead) {
                        // It started empty, and that is where its start is
                        // told from: what it counts since is this file's.
                        const Status now = MakeStatus();
                        Status status(now.GetTotalSize(), now.GetTotalDone(), now.GetSpeed(), item.GetSize(), 0,
                                      item.GetUrl(), item.GetGroup());
                        status.SetCode(StatusCode::FileStarts);
                        Post(ThreadEvents::DownloadStatusId(), status);
                    } else {
                        PostCode(ThreadEvents::DownloadStatusId(), item.GetDownloaded() == 0
                                                                       ? StatusCode::FileStarts
                                                                       : StatusCode::FileContinues);
                    }
                    allowedConnections = maxConnections;
                    saturated = false;
                    measuring = false;
                    countBefore = 0;
                    for (;;) {
                        FetchWithRetries(item);
                        if (CheckDigest(item)) break;
                        RecordProgress(&item);
                        if (++mismatches > 1) Fail("E_VERIFY", NameOf(item.GetLocalPath()));
                        PostCode(ThreadEvents::DownloadStatusId(), StatusCode::FileStarts);
                    }
                    // A whole file drops its ranges; small files refresh the
                    // record only once they add up to a step (each save is
                    // a sync of the disk).
                    if (item.KeepsRanges() || unrecorded >= kRecordStep) RecordProgress(&item);
                    Status status = MakeStatus(FinishedFileSpeed(item));
                    status.SetCode(StatusCode::FileDone);
                    status.SetMessage(item.GetUrl());
                    Post(ThreadEvents::DownloadStatusId(), status);
                    item.CloseOutput();
                }
                CloseAll();
                PostCode(ThreadEvents::DownloadCompleteId(), StatusCode::AllDownloaded);
            } catch (const file_changed& failure) {
                Fail("E_FILE_CHANGED", NameOf(failure.item->GetLocalPath()));
            } catch (const write_failed& failure) {
                Fail(failure.error == ENOSPC || failure.error == EDQUOT ? "E_DISK_FULL" : "E_DISK_WRITE",
                     FolderOf(failure.item->GetLocalPath()));
            }
        } catch (const stop_error&) {
            DropAll();
            RecordProgress(current.load());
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
    // The ranges other connections wrote are read back from the disk here.
    if (!item.CatchUpDigest([this]() { ThrowIfStopRequested(); }))
        Log()->ErrorLog("Fail to read file for its sha256 : " + item.GetLocalPath());
    const std::string got = item.DigestSoFar();
    if (got == item.GetSha256().ToStdString()) return true;
    Log()->ErrorLog(wxString::Format("sha256 mismatch of http accessor : expected %s, got %s, url : %s",
                                     item.GetSha256(), got.empty() ? std::string("none") : got, item.GetUrl()));
    if (!item.DiscardOutput()) throw unexpected_error();
    return false;
}

bool DownloadThread::SetCurrent(DownloadItem* item) {
    std::lock_guard<std::mutex> guard(figuresLock);
    DownloadItem* previous = current.load();
    if (previous == item) return false;
    if (previous) othersDone += previous->GetDownloaded();
    const auto found = std::find(ahead.begin(), ahead.end(), item);
    const bool fetchedAhead = found != ahead.end();
    if (fetchedAhead)
        ahead.erase(found);  // counted live there, not in othersDone
    else if (item)
        othersDone -= item->GetDownloaded();
    current = item;
    return fetchedAhead;
}

size_t DownloadThread::CountOf(const DownloadItem& item) const {
    size_t count = 0;
    for (const auto& connection : connections) count += connection->item == &item ? 1 : 0;
    return count;
}

void DownloadThread::FetchAhead(const DownloadItem& item) {
    if (aheadStopped || item.GetSize() >= kSmallFile) return;
    nextAhead = std::max(nextAhead, currentIndex + 1);
    while (connections.size() < static_cast<size_t>(maxConnections) && nextAhead < items->size() &&
           ahead.size() < kMostAhead) {
        DownloadItem& next = *(*items)[nextAhead];
        // Small files, in order: a large one or one of unknown size ends it
        // until the current file has passed it; one with bytes already on
        // disk needs its own turn.
        if (next.GetSize() == 0 || next.GetSize() >= kSmallFile) return;
        if (next.GetDownloaded() != 0) {
            ++nextAhead;
            continue;
        }
        uint64_t waiting = next.GetSize();
        for (const DownloadItem* other : ahead) waiting += other->GetSize();
        if (waiting > kMostAheadBytes) return;
        ++nextAhead;
        next.OpenOutput([this]() { ThrowIfStopRequested(); });
        if (!next.IsOutputOpen() || next.GetDownloaded() != 0) {
            // Bytes found beside it after all (or no file): its own turn
            // takes it up. The kept total learns what opening counted.
            next.CloseOutput();
            std::lock_guard<std::mutex> guard(figuresLock);
            othersDone += next.GetDownloaded();
            continue;
        }
        {
            std::lock_guard<std::mutex> guard(figuresLock);
            ahead.push_back(&next);
        }
        Open(next, 0, next.GetSize());
    }
}

void DownloadThread::EndIfFatal(const Connection& connection) {
    if (connection.changedFile) {
        Log()->ErrorLog(connection.rejectReason);
        throw file_changed{connection.item};
    }
    if (connection.writeError != 0) {
        Log()->ErrorLog(wxString::Format("fail to write file : %s, error : %d", connection.item->GetLocalPath(),
                                         connection.writeError));
        throw write_failed{connection.writeError, connection.item};
    }
}

void DownloadThread::FinishedAhead(Connection& connection, CURLcode result) {
    EndIfFatal(connection);
    const wxString failure = Judge(connection, result);
    if (failure.empty()) {
        NoteTransferSpeed(connection);
        Drop(connection, true);
        return;
    }
    // The server may not take several at once: the rest go one by one.
    Log()->WarnLog(failure);
    aheadStopped = true;
    Drop(connection, false);
}

Connection& DownloadThread::Open(DownloadItem& item, uint64_t start, uint64_t end) {
    connections.push_back(std::make_unique<Connection>(this, &item, start, end));
    Connection& connection = *connections.back();
    if (!spares.empty()) {
        connection.handle = std::move(spares.back());
        spares.pop_back();
    }
    try {
        Begin(connection);
    } catch (...) {
        connections.pop_back();
        throw;
    }
    return connection;
}

void DownloadThread::Begin(Connection& connection) {
    DownloadItem& item = *connection.item;
    // Ranges name their last byte.
    if (connection.handle) {
        curler->ReuseRangeTransfer(connection.handle.get(), item.GetUrl(), &connection, &DownloadThread::OnWrite,
                                   connection.start, connection.asked - 1);
    } else {
        connection.handle = curler->CreateRangeTransfer(item.GetUrl(), &connection, &DownloadThread::OnWrite,
                                                        connection.start, connection.asked - 1);
    }
    connection.checked = false;
    connection.accepted = false;
    connection.rejectReason.clear();
    connection.reachedEnd = false;
    connection.rangeIgnored = false;
    connection.paused = false;
    connection.paced = false;
    connection.lastData = Clock::now();
    CURLer::AddTransfer(multi.get(), connection.handle.get());
}

void DownloadThread::Drop(Connection& connection, bool keepHandle) {
    CURLer::DetachTransfer(multi.get(), connection.handle.get());
    // A transfer left paused keeps libcurl's pause state: not worth reusing.
    if (keepHandle && connection.handle && !connection.paused && !connection.paced)
        spares.push_back(std::move(connection.handle));
    for (auto it = connections.begin(); it != connections.end(); ++it) {
        if (it->get() == &connection) {
            connections.erase(it);
            break;
        }
    }
}

void DownloadThread::DropAll() {
    while (!connections.empty()) Drop(*connections.back(), false);
}

bool DownloadThread::FreeRange(const DownloadItem& item, uint64_t& start, uint64_t& end) const {
    for (const RangeMap::Range& gap : item.GetRanges().Gaps(item.GetSize())) {
        uint64_t at = gap.first;
        // Walk the gap past the ranges connections are fetching.
        bool moved = true;
        while (moved && at < gap.second) {
            moved = false;
            for (const auto& connection : connections) {
                if (connection->item == &item && connection->pos <= at && at < connection->end) {
                    at = connection->end;
                    moved = true;
                }
            }
        }
        if (at >= gap.second) continue;
        uint64_t until = gap.second;
        for (const auto& connection : connections) {
            if (connection->item == &item && connection->pos > at && connection->pos < until) until = connection->pos;
        }
        start = at;
        end = until;
        return true;
    }
    return false;
}

bool DownloadThread::Spread(DownloadItem& item) {
    if (item.KeepsRanges()) return true;
    // Past the prefix the file's length no longer tells its count: the
    // ranges must be on disk before the first byte is written there.
    if (!item.SyncOutput() && !syncFailed) {
        syncFailed = true;
        Log()->WarnLog("Fail to sync file : " + item.GetLocalPath());
    }
    if (item.SaveRanges(true)) return true;
    allowedConnections = 1;
    return false;
}

bool DownloadThread::AddConnection(DownloadItem& item) {
    uint64_t start = 0;
    uint64_t end = 0;
    if (FreeRange(item, start, end)) {
        if (start > item.GetPrefix() && !Spread(item)) return false;
        Open(item, start, end);
        return true;
    }
    // Half of the largest range still to come; its connection stops short.
    Connection* largest = nullptr;
    for (const auto& connection : connections) {
        if (connection->item == &item && connection->accepted && !connection->reachedEnd &&
            (!largest || connection->Left() > largest->Left()))
            largest = connection.get();
    }
    if (!largest || largest->Left() < 2 * kMinSplit || !Spread(item)) return false;
    const uint64_t middle = largest->pos + largest->Left() / 2;
    const uint64_t oldEnd = largest->end;
    largest->end = middle;
    try {
        Open(item, middle, oldEnd);
    } catch (...) {
        largest->end = oldEnd;
        throw;
    }
    return true;
}

void DownloadThread::GiveBack(Connection& connection) {
    if (connection.Left() == 0) return;
    for (auto& other : connections) {
        if (other.get() != &connection && other->item == connection.item && !other->reachedEnd &&
            other->end == connection.pos &&
            other->asked >= connection.end) {
            other->end = connection.end;
            return;
        }
    }
}

bool DownloadThread::DownloadFile(DownloadItem& item) {
    failureTransient = false;
    lastHttpStatus = 0;
    try {
        uint64_t start = 0;
        uint64_t end = 0;
        if (FreeRange(item, start, end)) Open(item, start, end);
        // A file fetched ahead may still be on its way.
        if (CountOf(item) > 0) {
            measuring = false;
            RunConnections(item);
        }
    } catch (const connection_lost&) {
        DropAll();
        failureTransient = true;
        return false;
    } catch (const std::runtime_error& e) {
        DropAll();
        Log()->ErrorLog(e.what());
        return false;
    } catch (...) {
        DropAll();
        throw;
    }
    if (item.IsComplete()) {
        // Complete means the file itself has exactly its size, not just the count.
        const long long length = item.GetOutputLength();
        if (length == static_cast<long long>(item.GetSize())) return true;
        Log()->ErrorLog(wxString::Format(
            "Length of downloaded file differs : %lld bytes on disk, %llu bytes expected, path : %s", length,
            static_cast<unsigned long long>(item.GetSize()), item.GetLocalPath()));
        return false;
    }
    // Whatever the answer was, a network that is gone makes it a wait.
    if (!failureTransient && !CheckConnection()) failureTransient = true;
    return false;
}

void DownloadThread::RunConnections(DownloadItem& item) {
    const auto noDataLimit = std::chrono::milliseconds(GetNoDataTimeout());
    const Clock::time_point began = Clock::now();
    int running = 0;
    CURLer::PerformAll(multi.get(), running);
    for (;;) {
        // Ended transfers first: a small file is often whole after one
        // perform, and waiting for activity then would only wait.
        int remaining = 0;
        while (CURLMsg* message = CURLer::ReadDone(multi.get(), remaining)) {
            if (message->msg != CURLMSG_DONE) continue;
            CURL* handle = message->easy_handle;
            const CURLcode result = message->data.result;
            for (auto& connection : connections) {
                if (connection->handle.get() == handle) {
                    if (connection->item == &item)
                        Finished(item, *connection, result);
                    else
                        FinishedAhead(*connection, result);
                    break;
                }
            }
        }
        const auto now = Clock::now();
        for (size_t i = 0; i < connections.size();) {
            Connection& connection = *connections[i];
            if (connection.paused || connection.paced) {
                connection.lastData = now;
            } else if (now - connection.lastData >= noDataLimit) {
                Log()->ErrorLog(wxString::Format("No data received for %d milliseconds of http accessor, url : %s",
                                                 GetNoDataTimeout(), connection.item->GetUrl()));
                if (connection.item == &item) {
                    failureTransient = true;
                    GiveBack(connection);
                } else {
                    aheadStopped = true;
                }
                Drop(connection, false);
                continue;
            }
            ++i;
        }
        if (CountOf(item) == 0) return;
        if (!pauseWanted) {
            Scale(item);
            // Where a small file comes at once, the link is not what holds
            // it: more connections would only cost their upkeep.
            if (!ahead.empty() || Clock::now() - began >= kAheadAfter) FetchAhead(item);
        }

        ApplyPauseRequest();
        const auto parkedAt = Clock::now();
        if (TestDestroy()) throw stop_error();
        // Time parked in a pause is neither silence nor lost patience.
        const Clock::duration parkedFor = Clock::now() - parkedAt;
        for (auto& connection : connections) connection->lastData += parkedFor;
        lastProgress += parkedFor;
        if (parkedFor > std::chrono::milliseconds(50)) measuring = false;
        ApplyPauseRequest();
        const auto heldFor = ApplySpeedLimit();

        bool held = false;
        for (auto& connection : connections) held = held || connection->paused || connection->paced;
        int waitMillis = pauseWanted ? kPausedWaitMillis : kQuietMillis;
        if (heldFor > Clock::duration::zero() && !pauseWanted) {
            const auto millis = std::chrono::ceil<std::chrono::milliseconds>(heldFor).count();
            waitMillis = static_cast<int>(std::max<long long>(1, std::min<long long>(millis, kQuietMillis)));
        }
        if (measuring) waitMillis = std::min(waitMillis, 100);
        if (ahead.empty() && item.GetSize() < kSmallFile) {
            const auto due = std::chrono::ceil<std::chrono::milliseconds>(began + kAheadAfter - Clock::now()).count();
            if (due > 0) waitMillis = std::min<int>(waitMillis, static_cast<int>(due));
        }
        const int n = CURLer::WaitActivity(multi.get(), waitMillis);
        if (n == -1)
            throw std::runtime_error("SelectCURLM Error (" + std::to_string(n) +
                                     "), System Code : " + std::to_string(errno));
        // Transfers held back on purpose are quiet on purpose; a shorter
        // wait that ended quietly is no quiet second.
        if (n == 0 && waitMillis >= kQuietMillis && !held && !measuring && !CheckConnection()) throw connection_lost();
        CURLer::PerformAll(multi.get(), running);
    }
}

void DownloadThread::Finished(DownloadItem& item, Connection& connection, CURLcode result) {
    EndIfFatal(connection);
    const wxString failure = Judge(connection, result);
    if (failure.empty()) {
        // Its range is written: the connection takes the next one, if any
        // is worth a connection (its handle goes to the spares meanwhile).
        NoteTransferSpeed(connection);
        Drop(connection, !connection.reachedEnd);
        if (!item.IsComplete() && static_cast<int>(CountOf(item)) < std::min(allowedConnections, maxConnections))
            AddConnection(item);
        return;
    }
    if (connection.rangeIgnored) {
        // Said once when it was seen; the file goes on with one connection.
        allowedConnections = 1;
    } else {
        Log()->ErrorLog(failure);
        if (IsTransient(result)) failureTransient = true;
        // The server did not take one more: stay below this many.
        const size_t count = CountOf(item);
        if (count > 1) allowedConnections = static_cast<int>(count) - 1;
    }
    GiveBack(connection);
    Drop(connection, false);
}

wxString DownloadThread::Judge(Connection& connection, CURLcode result) {
    DownloadItem& item = *connection.item;
    CURL* handle = connection.handle.get();
    if (connection.reachedEnd) return wxString();  // ended on purpose, its range is written
    try {
        const long status = CURLer::GetResponseCode(handle);
        if (CURLer::IsErrorStatus(status)) lastHttpStatus = status;
        CURLer::CheckStatus(status);
        if (!connection.rejectReason.empty()) return connection.rejectReason;
        CURLer::CheckCode(result);
    } catch (const std::runtime_error& e) {
        return e.what();
    }
    if (connection.pos < connection.end) {
        return wxString::Format("Transfer of http accessor ended early : %llu of %llu bytes, url : %s",
                                static_cast<unsigned long long>(connection.pos - connection.start),
                                static_cast<unsigned long long>(connection.end - connection.start), item.GetUrl());
    }
    return wxString();
}

void DownloadThread::Scale(DownloadItem& item) {
    const int allowed = std::min(allowedConnections, maxConnections);
    if (saturated || item.GetSize() < kSmallFile || static_cast<int>(CountOf(item)) >= allowed) {
        measuring = false;
        return;
    }
    bool answered = true;
    for (const auto& connection : connections) {
        if (connection->item != &item) continue;
        if (connection->paused) {
            measuring = false;
            return;
        }
        if (connection->firstData == Clock::time_point{}) answered = false;
    }
    const auto now = Clock::now();
    // The first window opens once the first answer flows; later ones open
    // with the connections they judge, so that a server that lets a new
    // connection's first second go at once and then holds it back is
    // judged over both.
    if (!measuring) {
        if (!answered) return;
        measuring = true;
        pacedLately = false;
        windowStart = now;
        windowBytes = item.GetDownloaded();
        return;
    }
    if (now - windowStart < kMeasureWindow || !answered) return;
    measuring = false;
    // The speed limit, not the link, sets the pace: more would bring nothing.
    if (pacedLately) return;
    const double seconds = std::chrono::duration<double>(now - windowStart).count();
    const uint64_t bytes = item.GetDownloaded();
    const double rate = bytes > windowBytes ? static_cast<double>(bytes - windowBytes) / seconds : 0;
    const size_t count = CountOf(item);
    if (countBefore > 0 && count > countBefore) {
        // What each new connection added, against what one brought before:
        // the first one must nearly double it.
        const double gain = (rate - rateBefore) / static_cast<double>(count - countBefore);
        const double wanted = countBefore == 1 ? 0.7 : 0.5;
        if (gain < wanted * rateBefore / static_cast<double>(countBefore)) {
            saturated = true;
            Log()->DebugLog(wxString::Format("Connections stay at %zu : %s", count, item.GetUrl()));
            return;
        }
    }
    if (count == 1 && rate >= kOpenLinkRate) {
        saturated = true;
        return;
    }
    rateBefore = rate;
    countBefore = count;
    // A second connection that nearly doubled the rate shows a cap per
    // connection: the rest follow at once. Otherwise doubling.
    const size_t wanted = std::min(static_cast<size_t>(allowed), count == 2 ? SIZE_MAX : count * 2);
    size_t added = 0;
    while (CountOf(item) < wanted && AddConnection(item)) ++added;
    if (added == 0) {
        countBefore = 0;
        return;
    }
    measuring = true;
    pacedLately = false;
    windowStart = Clock::now();
    windowBytes = item.GetDownloaded();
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

void DownloadThread::ApplyPauseRequest() {
    const bool wanted = pauseWanted.load();
    for (size_t i = 0; i < connections.size(); ++i) {
        Connection& connection = *connections[i];
        if (wanted == connection.paused) continue;
        // Continuing may deliver held data through OnWrite right here.
        connection.paused = wanted;
        if (wanted)
            CURLer::PauseTransfer(connection.handle.get());
        else
            CURLer::ContinueTransfer(connection.handle.get());
    }
}

void DownloadThread::SetMaxSpeed(uint64_t bytesPerSecond) {
    if (maxSpeed.exchange(bytesPerSecond) == bytesPerSecond) return;
    CURLer::WakeUp(multi.get());
}

DownloadThread::Clock::duration DownloadThread::ApplySpeedLimit() {
    const uint64_t wanted = maxSpeed.load();
    if (wanted != pacer.GetLimit()) pacer.SetLimit(wanted, Clock::now());
    Clock::duration soonest = Clock::duration::zero();
    bool anyHeld = false;
    for (size_t i = 0; i < connections.size(); ++i) {
        Connection& connection = *connections[i];
        if (!connection.paced || connection.paused) continue;
        auto wait = pacer.Delay(connection.heldLength, Clock::now());
        if (wait == Clock::duration::zero()) {
            // Continuing delivers the held block through OnWrite right here,
            // where the pacer lets it pass (or holds it again).
            connection.paced = false;
            CURLer::ContinueTransfer(connection.handle.get());
            if (!connection.paced) continue;
            wait = pacer.Delay(connection.heldLength, Clock::now());
        }
        if (!anyHeld || wait < soonest) soonest = wait;
        anyHeld = true;
    }
    return soonest;
}

size_t DownloadThread::OnWrite(char* data, size_t size, size_t count, void* connection) {
    Connection& target = *static_cast<Connection*>(connection);
    return static_cast<DownloadThread*>(target.owner)->Write(target, data, size * count);
}

size_t DownloadThread::Write(Connection& connection, const char* data, size_t length) {
    DownloadItem* item = connection.item;
    if (!connection.checked) {
        connection.checked = true;
        connection.accepted = AcceptResponse(connection);
    }
    if (!connection.accepted) return 0;  // libcurl ends the transfer with a write error
    size_t take = length;
    if (connection.pos + length > connection.end) {
        if (connection.end >= connection.asked) {
            // More than the range holds: the file is not the one that was
            // sized. This answer's bytes cannot be trusted either.
            connection.rejectReason = wxString::Format(
                "Answer of http accessor longer than the file : more than %llu bytes, url : %s",
                static_cast<unsigned long long>(item->GetSize()), item->GetUrl());
            if (!item->ForgetRange(connection.start, connection.pos))
                connection.rejectReason += ", and the file could not be cut back";
            connection.pos = connection.start;
            connection.accepted = false;
            return 0;
        }
        // Its range was cut short for another connection: write up to there.
        take = static_cast<size_t>(connection.end - connection.pos);
    }
    if (take > 0) {
        if (!pacer.Admit(take, Clock::now())) {
            connection.paced = true;
            connection.heldLength = take;
            pacedLately = true;
            return CURL_WRITEFUNC_PAUSE;
        }
        connection.paced = false;
        const size_t written = item->WriteAt(connection.pos, data, take);
        const int error = errno;
        if (connection.firstData == Clock::time_point{}) connection.firstData = Clock::now();
        connection.pos += written;
        connection.lastData = Clock::now();
        if (written > 0) lastProgress = connection.lastData;
        if (written < take) {
            connection.writeError = error != 0 ? error : EIO;
            return written;
        }
        connection.sinceRecord += written;
        unrecorded += written;
        if (record && connection.sinceRecord >= kRecordStep) RecordProgress(current.load());
        if (throttle->IsElapsed()) PostCode(ThreadEvents::DownloadStatusId(), StatusCode::Progress);
    }
    if (connection.pos >= connection.end && connection.end < connection.asked) {
        // Ending the transfer here costs its connection, not a byte.
        connection.reachedEnd = true;
        return take < length ? take : 0;
    }
    return take;
}

bool DownloadThread::AcceptResponse(Connection& connection) {
    DownloadItem& item = *connection.item;
    CURL* handle = connection.handle.get();
    const long status = CURLer::GetResponseCode(handle);
    if (CURLer::IsErrorStatus(status)) return false;  // an error page never goes into the file
    if (status == 206) {
        const ContentRange range = ParseContentRange(handle);
        if (range.start != static_cast<long long>(connection.start)) {
            connection.rejectReason =
                wxString::Format("Unexpected range of http accessor : %s, expected start %llu, url : %s",
                                 ContentRangeText(handle), static_cast<unsigned long long>(connection.start),
                                 item.GetUrl());
            return false;
        }
        // The file changed on the server since it was sized: its bytes would
        // match neither version.
        if (range.total >= 0 && range.total != static_cast<long long>(item.GetSize())) {
            connection.rejectReason = SizeMismatch(range.total, item.GetSize(), item.GetUrl());
            connection.changedFile = true;
            return false;
        }
        return true;
    }
    if (status == 200) {
        const long long length = CURLer::GetContentLength(handle);
        if (length >= 0 && length != static_cast<long long>(item.GetSize())) {
            connection.rejectReason = SizeMismatch(length, item.GetSize(), item.GetUrl());
            connection.changedFile = true;
            return false;
        }
        if (connection.start == 0) return true;
        if (CountOf(item) > 1) {
            // Another connection holds the file: this one goes, and the file
            // goes on with one.
            Log()->WarnLog("Server ignored the range of http accessor, going on with one connection : " +
                           item.GetUrl());
            connection.rangeIgnored = true;
            connection.rejectReason = "Server ignored the range of http accessor : " + item.GetUrl();
            return false;
        }
        // The whole file came instead of the range: start the file again
        // rather than write it behind the partial data.
        if (item.RestartOutput()) {
            connection.start = connection.pos = 0;
            connection.end = connection.asked = item.GetSize();
            allowedConnections = 1;
            Log()->WarnLog("Server ignored the range of http accessor, restarting : " + item.GetUrl());
            return true;
        }
        connection.rejectReason = "Fail to restart file for a whole answer of http accessor : " + item.GetLocalPath();
        return false;
    }
    connection.rejectReason = wxString::Format("Unexpected http status code of http accessor [%ld]", status);
    return false;
}

Status DownloadThread::MakeStatus(uint64_t speed) const {
    std::lock_guard<std::mutex> guard(figuresLock);
    const DownloadItem* item = current.load();
    if (!item) return Status(totalSize, othersDone, speed, 0, 0, wxString(), wxString());
    const uint64_t fileDone = item->GetDownloaded();
    uint64_t aheadDone = 0;
    for (const DownloadItem* next : ahead) aheadDone += next->GetDownloaded();
    return Status(totalSize, othersDone + aheadDone + fileDone, speed, item->GetSize(), fileDone, item->GetUrl(),
                  item->GetGroup());
}

Status DownloadThread::MakeStatus() {
    uint64_t speed = 0;
    const DownloadItem* item = current.load();
    bool itemMoving = false;
    for (const auto& connection : connections) {
        speed += CURLer::GetSpeed(connection->handle.get());
        itemMoving = itemMoving || connection->item == item;
    }
    if (connections.empty()) {
        speed = lastSpeed;
    } else {
        lastSpeed = speed;
        // A reading of other files' transfers says nothing of this one's.
        if (itemMoving) lastSpeedFor = item;
    }
    return MakeStatus(speed);
}

void DownloadThread::NoteTransferSpeed(const Connection& connection) {
    uint64_t& speed = transferSpeeds[connection.item];
    speed = std::max(speed, CURLer::GetSpeed(connection.handle.get()));
}

uint64_t DownloadThread::FinishedFileSpeed(const DownloadItem& item) {
    const auto found = transferSpeeds.find(&item);
    uint64_t speed = lastSpeed;
    const bool measured = lastSpeedFor == &item && speed > 0;
    if (!measured && found != transferSpeeds.end() && found->second > 0) {
        speed = found->second;
        lastSpeed = speed;
    }
    if (found != transferSpeeds.end()) transferSpeeds.erase(found);
    return speed;
}

void DownloadThread::Post(int eventId, const Status& status) { ThreadEvents::Post(window, eventId, status); }

void DownloadThread::PostCode(int eventId, StatusCode code) {
    Status status = MakeStatus();
    status.SetCode(code);
    Post(eventId, status);
}

void DownloadThread::EndWithFailure() {
    DropAll();
    // Not throttled: a failed run always shows its error before the stopped
    // event.
    Status status = MakeStatus();
    status.SetCode(StatusCode::Failure);
    status.SetMessage(failureMessage);
    status.SetDetail(failureDetail);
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
