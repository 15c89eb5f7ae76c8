#include "download/download_thread.h"

#include "core/app_services.h"
#include "core/stop_error.h"
#include "core/unexpected_error.h"
#include "download/block_map_source.h"
#include "download/connectivity_probe.h"
#include "download/crash_state_writer.h"
#include "download/http_answer_check.h"
#include "download/run_events.h"
#include "download/volume_gate.h"
#include "download/time_checker.h"
#include "log/logger.h"

#include "build_settings.h"

#include <wx/event.h>
#include <wx/filename.h>

#include <pthread.h>
#include <signal.h>

#include <algorithm>
#include <thread>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <stdexcept>
#include <vector>

namespace {
constexpr int kQuietMillis = 1000;
// While the worker holds its own transfer paused (between a resume and its
// hook), it looks at the hooks' wish more often.
constexpr int kPausedWaitMillis = 100;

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

// The quiet-second probe found the network gone, in the middle of an attempt.
struct connection_lost {};

Logger* Log() { return AppServices::GetLogger(); }

// The answer's value of a header, nullptr when it has none.
const char* HeaderOf(CURL* handle, const char* name) {
    curl_header* header = nullptr;
    if (curl_easy_header(handle, name, 0, CURLH_HEADER, -1, &header) != CURLHE_OK) return nullptr;
    return header->value;
}
}  // namespace

DownloadThread::DownloadThread(DownloadItemList* items_, wxEvtHandler* window_, const wxString& probeUrl_,
                               const EngineOptions& options_)
    : curler(std::make_shared<CURLer>()),
      window(window_),
      probeUrl(probeUrl_),
      items(items_),
      figures(*items_),
      throttle(std::make_shared<TimeChecker>(200)),
      maxSpeed(options_.maxSpeed),
      options(options_),
      maxConnections(std::max(1, options_.maxConnections)),
      pool(curler->CreateMulti()) {
    crashState.Begin(*items);
}

DownloadThread::~DownloadThread() {
    StopAndJoin();
    DropAll();
}

void DownloadThread::KeepResumeRecord(const ResumerInfo& value, const wxString& path) {
    crashState.KeepRecord(value, path);
}

void DownloadThread::FetchWithRetries(DownloadItem& item) {
    lastProgress = Clock::now();
    policy = std::make_unique<ReconnectPolicy>(std::chrono::milliseconds(options.reconnectPatienceMillis));
    policy->Start(lastProgress);
    // The most of the file there has been: bytes that only fill what an
    // answer cut back again are no progress.
    uint64_t reached = item.GetDownloaded();
    for (;;) {
        lastFailure = ReconnectPolicy::Attempt();
        lastFailureCode = CURLE_OK;
        failed = false;
        trickled = false;
        if (DownloadFile(item)) return;
        ReconnectPolicy::Attempt attempt = lastFailure;
        if (!failed) attempt.failure = ReconnectPolicy::Failure::Error;
        // Whatever the answer was, a network that is gone makes it a wait.
        if (failureTransient) attempt.failure = ReconnectPolicy::Failure::Transient;
        attempt.bytesArrived = item.GetDownloaded() > reached && !trickled;
        attempt.othersRunning = 0;
        reached = std::max(reached, item.GetDownloaded());
        const ReconnectPolicy::Verdict verdict = policy->Failed(attempt, Clock::now());
        switch (verdict.action) {
            case ReconnectPolicy::Action::RetryNow: break;
            case ReconnectPolicy::Action::Wait:
            case ReconnectPolicy::Action::LowerConnections: WaitToReconnect(item, verdict.wait); break;
            case ReconnectPolicy::Action::GiveUp: GiveUp(item, verdict, lastFailureCode);
        }
    }
}

void DownloadThread::GiveUp(const DownloadItem& item, const ReconnectPolicy::Verdict& verdict, int curlCode) {
    switch (verdict.cause) {
        case ReconnectPolicy::Cause::HttpStatus:
            if (verdict.httpStatus > 0) Fail("E_HTTP_STATUS", wxString::Format("%ld", verdict.httpStatus));
            throw unexpected_error();
        case ReconnectPolicy::Cause::Hopeless: {
            const auto code = static_cast<CURLcode>(curlCode);
            if (code == CURLE_TOO_MANY_REDIRECTS || code == CURLE_UNSUPPORTED_PROTOCOL) {
                // The server's own address book: asking again walks the same way.
                Log()->ErrorLog(wxString::Format("Redirects of http accessor lead nowhere : %s, url : %s",
                                                 wxString::FromUTF8(CURLer::ReasonOf(code)), item.GetUrl()));
                Fail("E_REDIRECT", CURLer::ServerOf(item.GetUrl()));
            }
            Log()->ErrorLog(wxString::Format("Transfer of http accessor cannot succeed : %s, url : %s",
                                             wxString::FromUTF8(CURLer::ReasonOf(code)), item.GetUrl()));
            Fail("E_UNEXPECTED", CURLer::ReasonOf(code));
        }
        case ReconnectPolicy::Cause::ServerUnreachable:
        case ReconnectPolicy::Cause::None: break;
    }
    Log()->ErrorLog(wxString::Format(
        "No progress for %lld seconds, giving up : %s",
        static_cast<long long>(std::chrono::duration_cast<std::chrono::seconds>(Clock::now() - lastProgress).count()),
        item.GetUrl()));
    Fail("E_SERVER_UNREACHABLE", CURLer::ServerOf(item.GetUrl()));
}

void DownloadThread::WaitToReconnect(DownloadItem& item, Clock::duration wait) {
    const long long seconds = std::chrono::ceil<std::chrono::seconds>(wait).count();
    Clock::time_point until = Clock::now() + wait;
    Log()->WarnLog(wxString::Format("Reconnecting in %lld seconds : %s", seconds, item.GetUrl()));
    long long shown = -1;
    for (;;) {
        const auto left = until - Clock::now();
        if (left <= Clock::duration::zero()) break;
        const long long secondsLeft = std::chrono::ceil<std::chrono::seconds>(left).count();
        if (secondsLeft != shown) {
            shown = secondsLeft;
            Post(Reconnecting{Snapshot(0), secondsLeft});
        }
        // A pause holds the count-down; its time is not the server's silence.
        const Clock::time_point parkedAt = Clock::now();
        if (TestDestroy()) throw stop_error();
        const Clock::duration heldFor = Clock::now() - parkedAt;
        until += heldFor;
        Parked(heldFor);
        std::this_thread::sleep_for(std::min<Clock::duration>(left, std::chrono::milliseconds(100)));
    }
}

void DownloadThread::Parked(Clock::duration heldFor) {
    if (heldFor <= Clock::duration::zero()) return;
    lastProgress += heldFor;
    if (policy) policy->BytesArrived(lastProgress);
}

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
                    const bool fetchedAhead = figures.SetCurrent(&item);
                    // A file that cannot be opened fails at its first write. Hashing
                    // what is on disk may take a while: it stops and pauses too.
                    // A file fetched ahead was opened empty then and is still open.
                    if (!fetchedAhead) item.OpenOutput([this]() { ThrowIfStopRequested(); });
                    TakeUpSources(item);
                    TakeUpBlockMap(item);
                    crashState.Lowered(item);
                    if (currentIndex == 0) crashState.Save(*items);
                    // A checked file whose bytes do not match is fetched once
                    // more from byte 0; a second mismatch ends the run.
                    int mismatches = 0;
                    if (item.IsComplete() && !fetchedAhead) {
                        if (CheckDigest(item)) {
                            item.CloseOutput();
                            TellArrived(item);
                            continue;
                        }
                        ++mismatches;
                    }
                    if (fetchedAhead) {
                        // It started empty, and that is where its start is
                        // told from: what it counts since is this file's.
                        TransferFigures fresh = Snapshot();
                        fresh.fileSize = item.GetSize();
                        fresh.fileDone = 0;
                        fresh.fileUrl = item.GetUrl();
                        fresh.fileGroup = item.GetGroup();
                        Post(FileStarted{fresh});
                    } else if (item.GetDownloaded() == 0) {
                        Post(FileStarted{Snapshot()});
                    } else {
                        Post(FileContinued{Snapshot()});
                    }
                    // A disk without room for the file would be found
                    // full only far into the download.
                    if (item.HasNoRoom()) throw write_failed{ENOSPC, &item};
                    scaler = std::make_unique<ConnectionScaler>(maxConnections);
                    ceilingUntil = Clock::time_point{};
                    ceilingFixed = false;
                    trickling = false;
                    measuring = false;
                    for (;;) {
                        FetchWithRetries(item);
                        if (CheckDigest(item)) break;
                        crashState.Save(*items);
                        if (++mismatches > 1) Fail("E_VERIFY", NameOf(item.GetLocalPath()));
                        Post(FileStarted{Snapshot()});
                    }
                    // A whole file drops its ranges and its block state;
                    // small files refresh the record only once they add up
                    // to a step (each save is a sync of the disk).
                    if (item.KeepsRanges() || item.KeepsBlockState() || crashState.Unrecorded() >= kRecordStep)
                        crashState.Save(*items);
                    Post(FileDone{Snapshot(figures.FinishedFileSpeed(item))});
                    item.CloseOutput();
                    TellArrived(item);
                }
                // Every file's bytes synced before the record after the
                // download counts them.
                if (crashState.KeepsRecord()) crashState.Save(*items);
                CloseAll();
                Post(DownloadDone{Snapshot()});
            } catch (const file_changed& failure) {
                Fail("E_FILE_CHANGED", NameOf(failure.item->GetLocalPath()));
            } catch (const write_failed& failure) {
                Fail(failure.error == ENOSPC || failure.error == EDQUOT ? "E_DISK_FULL" : "E_DISK_WRITE",
                     FolderOf(failure.item->GetLocalPath()));
            }
        } catch (const stop_error&) {
            DropAll();
            crashState.Save(*items);
            CloseAll();
            Post(DownloadStopped{Snapshot()});
        }
    } catch (const unexpected_error&) {
        EndWithFailure();
    } catch (const std::exception& e) {
        // Nothing may leave a thread body; end the run as a failure.
        Log()->ErrorLog(wxString("Download thread failed : ") + e.what());
        EndWithFailure();
    }
}

void DownloadThread::TellArrived(const DownloadItem& item) {
    if (!arrivals) return;
    const wxCharBuffer path = item.GetLocalPath().fn_str();
    arrivals->Arrived(std::string(path.data(), path.length()));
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
    const bool discarded = item.DiscardOutput();
    crashState.Lowered(item);
    if (!discarded) throw unexpected_error();
    return false;
}

void DownloadThread::TakeUpBlockMap(DownloadItem& item) {
    if (item.GetBlocks().empty() || item.GetSize() == 0 || !item.IsOutputOpen()) return;
    // The map lies beside the file on every source: the first that has it.
    std::vector<wxString> urls{item.GetUrl()};
    urls.insert(urls.end(), item.GetMirrors().begin(), item.GetMirrors().end());
    std::optional<BlockMap> map;
    for (const wxString& url : urls) {
        try {
            map = BlockMapSource::Fetch(url, item.GetBlocks().ToStdString(), item.GetSize());
            break;
        } catch (const std::runtime_error& e) {
            if (options.blockMapsRequired || url != urls.back()) {
                Log()->ErrorLog(e.what());
            } else {
                Log()->WarnLog(wxString::FromUTF8(e.what()) + ", checking the file as a whole : " + item.GetUrl());
            }
        }
        ThrowIfStopRequested();
    }
    if (!map) {
        if (options.blockMapsRequired) Fail("E_BLOCK_MAP", NameOf(item.GetLocalPath()));
        return;
    }
    item.CheckBlocks(std::move(*map));
    CheckBlocks(item, false, true);
}

void DownloadThread::TakeUpSources(DownloadItem& item) {
    sources.reset();
    sourcesFor = nullptr;
    if (item.GetMirrors().empty()) return;
    std::vector<std::string> urls{item.GetUrl().utf8_string()};
    for (const wxString& mirror : item.GetMirrors()) urls.push_back(mirror.utf8_string());
    sources = std::make_unique<SourceSelector>(std::move(urls));
    sourcesFor = &item;
}

wxString DownloadThread::UrlOf(const Connection& connection) const {
    if (sources && connection.item == sourcesFor && connection.source < sources->Count())
        return wxString::FromUTF8(sources->Url(connection.source));
    return connection.item->GetUrl();
}

bool DownloadThread::LeaveSource(DownloadItem& item, Connection& connection, SourceSelector::Fault fault) {
    if (!sources || connection.item != sourcesFor) return false;
    const auto now = Clock::now();
    const std::string line = sources->Drop(connection.source, fault, now);
    if (!line.empty()) Log()->WarnLog(wxString::FromUTF8(line));
    if (!sources->Pick(now)) return false;
    GiveBack(connection);
    Drop(connection, false);
    if (!item.IsComplete()) AddConnection(item);
    return true;
}

void DownloadThread::CheckBlocks(DownloadItem& item, bool refetch, bool wait) {
    for (;;) {
        const std::vector<BlockChecker::Result> results = item.TakeCheckedBlocks(wait);
        if (results.empty()) return;
        for (const BlockChecker::Result& each : results) CheckedBlock(item, each, refetch);
        if (!wait) return;
        ThrowIfStopRequested();
    }
}

void DownloadThread::CheckedBlock(DownloadItem& item, const BlockChecker::Result& result, bool refetch) {
    if (result.good) return;
    // Served by: the sources that wrote into it (none: bytes an earlier run
    // left).
    wxString servedBy;
    for (unsigned source : result.refetch.sources)
        servedBy += (servedBy.empty() ? "" : " and ") + (sources && &item == sourcesFor && source < sources->Count()
                                                             ? wxString::FromUTF8(sources->Url(source))
                                                             : item.GetUrl());
    if (servedBy.empty()) servedBy = "an earlier run";
    const BlockMap::Range span = result.refetch.range;
    Log()->ErrorLog(wxString::Format(
        "Bad block of http accessor, fetching it again : block %zu of %s (bytes %llu-%llu), got %s, served by %s",
        result.block, item.GetLocalPath(), static_cast<unsigned long long>(span.first),
        static_cast<unsigned long long>(span.second), result.digest.empty() ? result.error : result.digest,
        servedBy));
    crashState.Lowered(item);
    // One source alone wrote it: that one is to blame.
    if (sources && &item == sourcesFor && result.refetch.sources.size() == 1) {
        const unsigned bad = result.refetch.sources[0];
        const std::string line = sources->Drop(bad, SourceSelector::Fault::BadBlock, Clock::now());
        if (!line.empty()) Log()->WarnLog(wxString::FromUTF8(line));
        // What else it sends is no better: its ranges go elsewhere.
        std::vector<int> from;
        for (const auto& connection : pool.All())
            if (connection->item == &item && connection->source == bad) from.push_back(connection->id);
        for (int id : from)
            if (Connection* connection = pool.FindId(id)) HandOver(item, *connection, "served a bad block");
    }
    // Its range is free now: the first one a new connection takes.
    if (refetch) AddConnection(item);
}

size_t DownloadThread::CountOf(const DownloadItem& item) const { return plan.CountOf(&item); }

void DownloadThread::FetchAhead() {
    while (pool.Size() < static_cast<size_t>(maxConnections)) {
        DownloadItem* next = aheadQueue.Next(*items, currentIndex, figures.Ahead());
        if (!next) return;
        if (options.blockMapsRequired && !next->GetBlocks().empty()) {
            // Not a byte of it before its map is taken, in its own turn.
            figures.Passed(*next);
            continue;
        }
        next->OpenOutput([this]() { ThrowIfStopRequested(); });
        if (next->HasNoRoom()) throw write_failed{ENOSPC, next};
        if (!next->IsOutputOpen() || next->GetDownloaded() != 0) {
            // Bytes found beside it after all (or no file): its own turn
            // takes it up. The kept total learns what opening counted.
            next->CloseOutput();
            figures.Passed(*next);
            continue;
        }
        figures.AddAhead(next);
        Open(*next, 0, next->GetSize());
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
        figures.TransferEnded(connection.item, CURLer::GetSpeed(connection.handle.get()));
        Drop(connection, true);
        return;
    }
    // The server may not take several at once: the rest go one by one.
    Log()->WarnLog(failure);
    aheadQueue.Stop();
    Drop(connection, false);
}

Connection& DownloadThread::Open(DownloadItem& item, uint64_t start, uint64_t end) {
    Connection& connection = pool.Add(this, item, nextConnectionId++);
    plan.Add(connection.id, &item, start, end);
    judge.Opened(connection.id, Clock::now());
    if (scaler && &item == figures.Current()) scaler->Opened(connection.id, Clock::now());
    if (sources && &item == sourcesFor) {
        const auto now = Clock::now();
        // While every source rests, the one back soonest.
        connection.source = static_cast<unsigned>(sources->Pick(now).value_or(sources->ForSizeQuery(now)));
        sources->Opened(connection.source, now);
    }
    try {
        Begin(connection);
    } catch (...) {
        Drop(connection, false);
        throw;
    }
    return connection;
}

void DownloadThread::Begin(Connection& connection) {
    SegmentPlan::Segment& range = plan.At(connection.id);
    // Ranges name their last byte.
    const wxString url = UrlOf(connection);
    if (connection.handle) {
        curler->ReuseRangeTransfer(connection.handle.get(), url, &connection, &DownloadThread::OnWrite, range.start,
                                   range.asked - 1);
    } else {
        connection.handle =
            curler->CreateRangeTransfer(url, &connection, &DownloadThread::OnWrite, range.start, range.asked - 1);
    }
    connection.checked = false;
    range.accepted = false;
    connection.rejectReason.clear();
    range.reachedEnd = false;
    connection.rangeIgnored = false;
    connection.paused = false;
    connection.paced = false;
    connection.lastData = connection.begun = Clock::now();
    pool.Start(connection);
}

void DownloadThread::Drop(Connection& connection, bool keepHandle) {
    plan.Remove(connection.id);
    judge.Closed(connection.id);
    if (scaler && connection.item == figures.Current()) scaler->Closed(connection.id, Clock::now());
    if (sources && connection.item == sourcesFor) sources->Closed(connection.source);
    pool.Drop(connection, keepHandle);
}

void DownloadThread::DropAll() {
    while (!pool.Empty()) Drop(*pool.All().back(), false);
}

bool DownloadThread::FreeRange(const DownloadItem& item, uint64_t& start, uint64_t& end) const {
    SegmentPlan::Pick pick;
    if (!plan.FreeRange(&item, item.GetRanges().Gaps(item.GetSize()), pick)) return false;
    start = pick.start;
    end = pick.end;
    return true;
}

bool DownloadThread::Spread(DownloadItem& item) {
    if (crashState.Spread(item)) return true;
    KeepToOne();
    return false;
}

bool DownloadThread::AddConnection(DownloadItem& item, uint64_t piece) {
    uint64_t start = 0;
    uint64_t end = 0;
    if (FreeRange(item, start, end)) {
        if (start > item.GetPrefix() && !Spread(item)) return false;
        Open(item, start, end);
        return true;
    }
    // Half of the largest range still to come, or a trial's piece of its
    // tail; its connection stops short.
    SegmentPlan::Pick pick;
    if (!plan.Largest(&item, kMinSplit, pick, piece) || !Spread(item)) return false;
    plan.Cut(pick);
    try {
        Open(item, pick.start, pick.end);
    } catch (...) {
        plan.At(pick.from).end = pick.end;
        throw;
    }
    return true;
}

void DownloadThread::GiveBack(Connection& connection) { plan.GiveBack(connection.id); }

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
    CheckBlocks(item, false, true);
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
    const auto noDataLimit = std::chrono::milliseconds(options.noDataTimeoutMillis);
    const Clock::time_point began = Clock::now();
    int running = 0;
    CURLer::PerformAll(pool.Multi(), running);
    for (;;) {
        // Ended transfers first: a small file is often whole after one
        // perform, and waiting for activity then would only wait.
        int remaining = 0;
        while (CURLMsg* message = CURLer::ReadDone(pool.Multi(), remaining)) {
            if (message->msg != CURLMSG_DONE) continue;
            CURL* handle = message->easy_handle;
            const CURLcode result = message->data.result;
            Connection* connection = pool.Find(handle);
            if (!connection) continue;
            if (connection->item == &item)
                Finished(item, *connection, result);
            else
                FinishedAhead(*connection, result);
        }
        // With no connection left, the checks under way decide whether the
        // file is whole.
        CheckBlocks(item, true, CountOf(item) == 0);
        const auto now = Clock::now();
        for (size_t i = 0; i < pool.Size();) {
            Connection& connection = *pool.All()[i];
            if (connection.paused || connection.paced) {
                connection.lastData = now;
            } else if (now - connection.lastData >= noDataLimit) {
                Log()->ErrorLog(wxString::Format("No data received for %d milliseconds of http accessor, url : %s",
                                                 options.noDataTimeoutMillis, connection.item->GetUrl()));
                if (connection.item == &item && LeaveSource(item, connection, SourceSelector::Fault::Stalled)) {
                    continue;
                } else if (connection.item == &item) {
                    failureTransient = true;
                    GiveBack(connection);
                } else {
                    aheadQueue.Stop();
                }
                Drop(connection, false);
                continue;
            }
            ++i;
        }
        if (CountOf(item) == 0) return;
        if (!JudgeConnections(item)) return;
        if (!pauseWanted) {
            Grow(item);
            // Where a small file comes at once, the link is not what holds
            // it: more connections would only cost their upkeep.
            if (!figures.Ahead().empty() || Clock::now() - began >= kAheadAfter) FetchAhead();
        }

        pool.ApplyPause(pauseWanted.load());
        const auto parkedAt = Clock::now();
        if (TestDestroy()) throw stop_error();
        // Time parked in a pause is neither silence nor lost patience.
        const Clock::duration parkedFor = Clock::now() - parkedAt;
        for (auto& connection : pool.All()) connection->lastData += parkedFor;
        Parked(parkedFor);
        if (parkedFor > std::chrono::milliseconds(50)) Discard();
        pool.ApplyPause(pauseWanted.load());
        const auto heldFor = ApplySpeedLimit();

        const bool held = pool.AnyHeld();
        int waitMillis = pauseWanted ? kPausedWaitMillis : kQuietMillis;
        if (heldFor > Clock::duration::zero() && !pauseWanted) {
            const auto millis = std::chrono::ceil<std::chrono::milliseconds>(heldFor).count();
            waitMillis = static_cast<int>(std::max<long long>(1, std::min<long long>(millis, kQuietMillis)));
        }
        if (measuring) waitMillis = std::min(waitMillis, 100);
        if (figures.Ahead().empty() && item.GetSize() < kSmallFile) {
            const auto due = std::chrono::ceil<std::chrono::milliseconds>(began + kAheadAfter - Clock::now()).count();
            if (due > 0) waitMillis = std::min<int>(waitMillis, static_cast<int>(due));
        }
        const int n = CURLer::WaitActivity(pool.Multi(), waitMillis);
        if (n == -1)
            throw std::runtime_error("SelectCURLM Error (" + std::to_string(n) +
                                     "), System Code : " + std::to_string(errno));
        // Transfers held back on purpose are quiet on purpose; a shorter
        // wait that ended quietly is no quiet second.
        if (n == 0 && waitMillis >= kQuietMillis && !held && !measuring && !CheckConnection()) throw connection_lost();
        CURLer::PerformAll(pool.Multi(), running);
    }
}

bool DownloadThread::JudgeConnections(DownloadItem& item) {
    const auto now = Clock::now();
    if (pacedLately || pool.AnyHeld()) {
        // What they brought then says nothing about the server.
        Discard();
        return true;
    }
    const SlowConnectionJudge::Verdict verdict = judge.Judge(now);
    if (verdict.allTrickle && sources && &item == sourcesFor) {
        // Other sources may not trickle: the ranges go to them.
        std::vector<int> ids;
        for (const auto& connection : pool.All())
            if (connection->item == &item) ids.push_back(connection->id);
        bool moved = false;
        for (int id : ids)
            if (Connection* connection = pool.FindId(id))
                moved = LeaveSource(item, *connection, SourceSelector::Fault::Stalled) || moved;
        if (moved) return CountOf(item) > 0;
    }
    if (verdict.allTrickle) {
        Log()->ErrorLog(wxString::Format("Every answer of http accessor trickles below %.0f bytes per second, url : %s",
                                         SlowConnectionJudge::kFloor, item.GetUrl()));
        // Its bytes are no progress: the patience runs on.
        trickling = trickled = true;
        failureTransient = true;
        DropAll();
        return false;
    }
    if (trickling) {
        // A whole window judged and not all trickling: bytes count again.
        for (const auto& connection : pool.All())
            if (now - connection->begun >= SlowConnectionJudge::kWindow) trickling = false;
    }
    for (const SlowConnectionJudge::HandOver& slow : verdict.handOver) {
        Connection* connection = pool.FindId(slow.id);
        if (!connection) continue;
        const char* why = slow.reason == SlowConnectionJudge::Reason::Stalled ? "stalled" : "far slower than the others";
        if (connection->item == &item) {
            if (sources && &item == sourcesFor && slow.reason == SlowConnectionJudge::Reason::Stalled) {
                const std::string line = sources->Drop(connection->source, SourceSelector::Fault::Stalled, now);
                if (!line.empty()) Log()->WarnLog(wxString::FromUTF8(line));
            }
            HandOver(item, *connection, why);
        } else {
            // A file fetched ahead is fetched again in its own turn.
            Log()->WarnLog(wxString::Format("Connection of http accessor %s, leaving the file to its turn : %s", why,
                                            connection->item->GetUrl()));
            Drop(*connection, false);
        }
    }
    return CountOf(item) > 0;
}

void DownloadThread::HandOver(DownloadItem& item, Connection& connection, const char* why) {
    const SegmentPlan::Segment range = plan.At(connection.id);
    const Clock::time_point silentSince = connection.lastData;
    Log()->WarnLog(wxString::Format("Connection of http accessor %s, handing its range over from byte %llu : %s", why,
                                    static_cast<unsigned long long>(range.pos), item.GetUrl()));
    Drop(connection, false);
    if (range.pos >= range.end || (range.pos > item.GetPrefix() && !Spread(item))) return;
    // The silence goes on counting: a server that sends nothing to any
    // connection still ends at the no-data limit.
    Open(item, range.pos, range.end).lastData = silentSince;
}

void DownloadThread::Discard() {
    const auto now = Clock::now();
    judge.Discard(now);
    if (scaler) scaler->Discard(now);
    pacedLately = false;
    measuring = false;
}

void DownloadThread::KeepToOne() {
    if (scaler) scaler->SetCeiling(1);
    ceilingFixed = true;
}

void DownloadThread::Finished(DownloadItem& item, Connection& connection, CURLcode result) {
    // Another size from one source of several: that source is wrong.
    if (connection.changedFile) {
        const wxString reason = connection.rejectReason;
        if (LeaveSource(item, connection, SourceSelector::Fault::OtherTotal)) {
            Log()->ErrorLog(reason);
            return;
        }
    }
    EndIfFatal(connection);
    const wxString failure = Judge(connection, result);
    if (failure.empty()) {
        if (sources && &item == sourcesFor) sources->Succeeded(connection.source);
        // Its range is written: the connection takes the next one, if any
        // is worth a connection (its handle goes to the spares meanwhile).
        figures.TransferEnded(connection.item, CURLer::GetSpeed(connection.handle.get()));
        Drop(connection, !plan.At(connection.id).reachedEnd);
        if (!item.IsComplete() && static_cast<int>(CountOf(item)) < scaler->Wanted()) AddConnection(item);
        return;
    }
    const SegmentPlan::Segment range = plan.At(connection.id);
    const int others = static_cast<int>(CountOf(item)) - 1;
    if (connection.rangeIgnored) {
        // Said once when it was seen; the file goes on with one connection.
        KeepToOne();
        GiveBack(connection);
        Drop(connection, false);
        return;
    }
    Log()->ErrorLog(failure);
    if (LeaveSource(item, connection, SourceSelector::Fault::Failed)) return;
    const long status = CURLer::GetResponseCode(connection.handle.get());
    ReconnectPolicy::Attempt attempt;
    attempt.failure = ReconnectPolicy::ClassOf(result, CURLer::IsErrorStatus(status) ? status : 0);
    if (attempt.failure == ReconnectPolicy::Failure::Transient) failureTransient = true;
    attempt.bytesArrived = range.pos > range.start;
    attempt.httpStatus = CURLer::IsErrorStatus(status) ? status : 0;
    if (const char* value = HeaderOf(connection.handle.get(), "Retry-After"))
        attempt.retryAfter = ReconnectPolicy::ParseRetryAfter(value, std::time(nullptr));
    attempt.othersRunning = others;
    GiveBack(connection);
    Drop(connection, false);
    if (others == 0 && attempt.failure != ReconnectPolicy::Failure::Hopeless) {
        // The attempt ends with it: judged once it is over.
        lastFailure = attempt;
        lastFailureCode = result;
        failed = true;
        return;
    }
    const ReconnectPolicy::Verdict verdict = policy->Failed(attempt, Clock::now());
    switch (verdict.action) {
        case ReconnectPolicy::Action::GiveUp: GiveUp(item, verdict, result);
        case ReconnectPolicy::Action::RetryNow:
            // One that worked and then dropped is replaced.
            if (!item.IsComplete() && static_cast<int>(CountOf(item)) < scaler->Allowed()) AddConnection(item);
            break;
        case ReconnectPolicy::Action::Wait:
        case ReconnectPolicy::Action::LowerConnections: {
            const int most = std::max(1, verdict.connections > 0 ? verdict.connections : others);
            if (!ceilingFixed) {
                scaler->SetCeiling(most);
                ceilingUntil = Clock::now() + verdict.wait;
            }
            Log()->WarnLog(wxString::Format("Server takes %d connections for now, more in %lld seconds : %s", most,
                                            static_cast<long long>(
                                                std::chrono::ceil<std::chrono::seconds>(verdict.wait).count()),
                                            item.GetUrl()));
            break;
        }
    }
}

wxString DownloadThread::Judge(Connection& connection, CURLcode result) {
    DownloadItem& item = *connection.item;
    CURL* handle = connection.handle.get();
    const SegmentPlan::Segment& range = plan.At(connection.id);
    if (range.reachedEnd) return wxString();  // ended on purpose, its range is written
    try {
        const long status = CURLer::GetResponseCode(handle);
        if (CURLer::IsErrorStatus(status)) lastHttpStatus = status;
        CURLer::CheckStatus(status);
        if (!connection.rejectReason.empty()) return connection.rejectReason;
        CURLer::CheckCode(result);
    } catch (const std::runtime_error& e) {
        return e.what();
    }
    if (range.pos < range.end) {
        return wxString::Format("Transfer of http accessor ended early : %llu of %llu bytes, url : %s",
                                static_cast<unsigned long long>(range.pos - range.start),
                                static_cast<unsigned long long>(range.end - range.start), item.GetUrl());
    }
    return wxString();
}

void DownloadThread::Grow(DownloadItem& item) {
    measuring = false;
    if (item.GetSize() < kSmallFile) return;
    const auto now = Clock::now();
    if (ceilingUntil != Clock::time_point{} && now >= ceilingUntil) {
        // The server's wait is over: more may be tried again.
        ceilingUntil = Clock::time_point{};
        if (!ceilingFixed) scaler->SetCeiling(0);
    }
    const uint64_t done = std::min(item.GetDownloaded(), item.GetSize());
    const ConnectionScaler::Decision decision = scaler->Decide(now, item.GetSize() - done);
    measuring = decision.step == ConnectionScaler::Step::Measure;
    if (decision.step == ConnectionScaler::Step::Hold && decision.reason != lastHold) {
        lastHold = decision.reason;
        Log()->DebugLog(wxString::Format("Connections stay at %zu (%s) : %s", CountOf(item),
                                         ConnectionScaler::Describe(decision.reason), item.GetUrl()));
    }
    if (decision.step != ConnectionScaler::Step::Add) return;
    int added = 0;
    while (added < decision.add && AddConnection(item, decision.piece)) ++added;
    if (added < decision.add) scaler->Declined();
}

bool DownloadThread::CheckConnection() {
    const bool answered = ConnectivityProbe(probeUrl, &stopWanted).Check();
    if (stopWanted) throw stop_error();
    return answered;
}

void DownloadThread::SetMaxSpeed(uint64_t bytesPerSecond) {
    if (maxSpeed.exchange(bytesPerSecond) == bytesPerSecond) return;
    CURLer::WakeUp(pool.Multi());
}

DownloadThread::Clock::duration DownloadThread::ApplySpeedLimit() {
    const uint64_t wanted = maxSpeed.load();
    if (wanted != pacer.GetLimit()) pacer.SetLimit(wanted, Clock::now());
    return pool.ReleaseHeld(pacer);
}

size_t DownloadThread::OnWrite(char* data, size_t size, size_t count, void* connection) {
    Connection& target = *static_cast<Connection*>(connection);
    return static_cast<DownloadThread*>(target.owner)->Write(target, data, size * count);
}

size_t DownloadThread::Write(Connection& connection, const char* data, size_t length) {
    DownloadItem* item = connection.item;
    SegmentPlan::Segment& range = plan.At(connection.id);
    if (!connection.checked) {
        connection.checked = true;
        range.accepted = AcceptResponse(connection);
    }
    if (!range.accepted) return 0;  // libcurl ends the transfer with a write error
    size_t take = length;
    if (range.pos + length > range.end) {
        if (range.end >= range.asked) {
            // More than the range holds: the file is not the one that was
            // sized. This answer's bytes cannot be trusted either.
            connection.rejectReason = wxString::Format(
                "Answer of http accessor longer than the file : more than %llu bytes, url : %s",
                static_cast<unsigned long long>(item->GetSize()), item->GetUrl());
            if (!item->ForgetRange(range.start, range.pos))
                connection.rejectReason += ", and the file could not be cut back";
            crashState.Lowered(*item);
            range.pos = range.start;
            range.accepted = false;
            return 0;
        }
        // Its range was cut short for another connection: write up to there.
        take = static_cast<size_t>(range.end - range.pos);
    }
    if (take > 0) {
        if (!pacer.Admit(take, Clock::now())) {
            connection.paced = true;
            connection.heldLength = take;
            pacedLately = true;
            return CURL_WRITEFUNC_PAUSE;
        }
        connection.paced = false;
        const size_t written = item->WriteAt(range.pos, data, take, connection.source);
        const int error = errno;
        if (connection.firstData == Clock::time_point{}) connection.firstData = Clock::now();
        range.pos += written;
        connection.lastData = Clock::now();
        if (written > 0) {
            judge.Received(connection.id, written, connection.lastData);
            if (item == figures.Current()) scaler->Received(connection.id, written, connection.lastData);
            if (sources && item == sourcesFor) sources->Received(connection.source, written, connection.lastData);
            // Bytes of a run that trickles are no progress.
            if (!trickling) {
                lastProgress = connection.lastData;
                if (policy) policy->BytesArrived(lastProgress);
            }
        }
        if (written < take) {
            connection.writeError = error != 0 ? error : EIO;
            return written;
        }
        if (crashState.Wrote(*item, connection.id, written)) crashState.Save(*items);
        if (throttle->IsElapsed()) Post(DownloadProgress{Snapshot()});
    }
    if (range.pos >= range.end && range.end < range.asked) {
        // Ending the transfer here costs its connection, not a byte.
        range.reachedEnd = true;
        return take < length ? take : 0;
    }
    return take;
}

bool DownloadThread::AcceptResponse(Connection& connection) {
    DownloadItem& item = *connection.item;
    CURL* handle = connection.handle.get();
    HttpAnswerCheck::Answer answer;
    answer.status = CURLer::GetResponseCode(handle);
    answer.contentRange = HeaderOf(handle, "Content-Range");
    answer.contentLength = CURLer::GetContentLength(handle);
    HttpAnswerCheck::Asked asked;
    SegmentPlan::Segment& range = plan.At(connection.id);
    asked.start = range.start;
    asked.fileSize = item.GetSize();
    asked.othersOnFile = CountOf(item) > 1;
    asked.url = item.GetUrl();
    asked.localPath = item.GetLocalPath();
    const HttpAnswerCheck::Result result = HttpAnswerCheck::Check(answer, asked);
    connection.rejectReason = result.reason;
    switch (result.verdict) {
        case HttpAnswerCheck::Verdict::Accept: return true;
        case HttpAnswerCheck::Verdict::ErrorStatus: return false;
        case HttpAnswerCheck::Verdict::OtherTotal: connection.changedFile = true; return false;
        case HttpAnswerCheck::Verdict::RangeIgnored:
            Log()->WarnLog("Server ignored the range of http accessor, going on with one connection : " +
                           item.GetUrl());
            connection.rangeIgnored = true;
            return false;
        case HttpAnswerCheck::Verdict::RestartWhole:
            // The whole file came instead of the range: start the file again
            // rather than write it behind the partial data.
            if (!item.RestartOutput()) return false;
            crashState.Lowered(item);
            connection.rejectReason.clear();
            range.start = range.pos = 0;
            range.end = range.asked = item.GetSize();
            KeepToOne();
            Log()->WarnLog("Server ignored the range of http accessor, restarting : " + item.GetUrl());
            return true;
        case HttpAnswerCheck::Verdict::Refused: return false;
    }
    return false;
}

TransferFigures DownloadThread::Snapshot(uint64_t speed) const { return figures.Make(speed); }

TransferFigures DownloadThread::Snapshot() {
    uint64_t speed = 0;
    bool currentMoving = false;
    for (const auto& connection : pool.All()) {
        speed += CURLer::GetSpeed(connection->handle.get());
        currentMoving = currentMoving || connection->item == figures.Current();
    }
    return Snapshot(figures.Reading(speed, !pool.Empty(), currentMoving));
}

void DownloadThread::Post(const RunNotification& notification) { RunEvents::Post(window, notification); }

void DownloadThread::EndWithFailure() {
    DropAll();
    // Not throttled: a failed run always shows its error before the stopped
    // event.
    Post(DownloadFailed{Snapshot(), failureMessage, failureDetail});
    CloseAll();
    Post(DownloadStopped{Snapshot()});
}

void DownloadThread::CloseAll() {
    for (const auto& entry : *items) entry->CloseOutput();
}

void DownloadThread::OnPause() {
    if (figures.Current()) {
        pauseWanted = true;
        CURLer::WakeUp(pool.Multi());
        Post(DownloadPaused{Snapshot(figures.LastSpeed())});
    }
}

void DownloadThread::OnResume() {
    if (figures.Current()) {
        Post(FileContinued{Snapshot(figures.LastSpeed())});
        pauseWanted = false;
        CURLer::WakeUp(pool.Multi());
    }
}

void DownloadThread::OnStop() {
    stopWanted = true;
    if (figures.Current()) {
        pauseWanted = true;
        CURLer::WakeUp(pool.Multi());
    }
}
