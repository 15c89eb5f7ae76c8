#include "download/download_thread.h"

#include "core/app_services.h"
#include "core/stop_error.h"
#include "core/unexpected_error.h"
#include "download/connectivity_probe.h"
#include "download/run_events.h"
#include "download/run_failure.h"
#include "download/volume_gate.h"
#include "log/logger.h"

#include "build_settings.h"

#include <wx/event.h>
#include <wx/filename.h>

#include <pthread.h>
#include <signal.h>

#include <algorithm>
#include <thread>
#include <cerrno>
#include <stdexcept>

namespace {
constexpr int kQuietMillis = 1000;
// While the worker holds its own transfer paused (between a resume and its
// hook), it looks at the hooks' wish more often.
constexpr int kPausedWaitMillis = 100;

// How long a small file may take before the files after it are fetched
// ahead: longer is the link's latency, which more connections hide.
constexpr auto kAheadAfter = std::chrono::milliseconds(10);

// The quiet-second probe found the network gone, in the middle of an attempt.
struct connection_lost {};

Logger* Log() { return AppServices::GetLogger(); }

// A file's path as the file system names it, as the gate knows it.
std::string PathBytes(const DownloadItem& item) {
    const wxCharBuffer path = item.GetLocalPath().fn_str();
    return std::string(path.data(), path.length());
}
}  // namespace

DownloadThread::DownloadThread(DownloadItemList* items_, wxEvtHandler* window_, const wxString& probeUrl_,
                               const EngineOptions& options_)
    : curler(std::make_shared<CURLer>()),
      window(window_),
      probeUrl(probeUrl_),
      items(items_),
      figures(*items_),
      maxSpeed(options_.maxSpeed),
      options(options_),
      maxConnections(std::max(1, options_.maxConnections)),
      connections(*curler, crashState, sources, figures),
      retries(connections),
      intake(connections, pacer, crashState, sources, figures, retries, *items_, window_),
      ahead(connections, figures, *items_, intake, options, [this]() { ThrowIfStopRequested(); }),
      keeper(connections, sources, crashState, retries, ahead.Queue(), options, [this]() { ThrowIfStopRequested(); }) {
    connections.SetWriter(&intake, &AnswerIntake::OnWrite);
    crashState.Begin(*items);
}

DownloadThread::~DownloadThread() {
    StopAndJoin();
    connections.DropAll();
}

void DownloadThread::KeepResumeRecord(const ResumerInfo& value, const wxString& path) {
    crashState.KeepRecord(value, path);
}

void DownloadThread::FetchWithRetries(DownloadItem& item) {
    retries.StartFile(Clock::now(), std::chrono::milliseconds(options.reconnectPatienceMillis));
    // The most of the file there has been: bytes that only fill what an
    // answer cut back again are no progress.
    uint64_t reached = item.GetDownloaded();
    for (;;) {
        retries.BeginAttempt();
        if (DownloadFile(item)) return;
        const ReconnectPolicy::Verdict verdict = retries.AttemptFailed(item.GetDownloaded() > reached, Clock::now());
        reached = std::max(reached, item.GetDownloaded());
        switch (verdict.action) {
            case ReconnectPolicy::Action::RetryNow: break;
            case ReconnectPolicy::Action::Wait:
            case ReconnectPolicy::Action::LowerConnections: WaitToReconnect(item, verdict.wait); break;
            case ReconnectPolicy::Action::GiveUp: retries.GiveUp(item, verdict);
        }
    }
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
        retries.Parked(heldFor);
        std::this_thread::sleep_for(std::min<Clock::duration>(left, std::chrono::milliseconds(100)));
    }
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
            for (currentIndex = 0; currentIndex < items->size(); ++currentIndex) {
                DownloadItem& item = *(*items)[currentIndex];
                WaitForRoom(item);
                // Current first: opening may correct the item's count, which
                // the kept totals must see as the current item's.
                const bool fetchedAhead = figures.SetCurrent(&item);
                // A file that cannot be opened fails at its first write. Hashing
                // what is on disk may take a while: it stops and pauses too.
                // A file fetched ahead was opened empty then and is still open.
                if (!fetchedAhead) item.OpenOutput([this]() { ThrowIfStopRequested(); });
                sources.TakeUp(item);
                keeper.TakeUpBlockMap(item);
                crashState.Lowered(item);
                if (currentIndex == 0) crashState.Save(*items);
                // A checked file whose bytes do not match is fetched once
                // more from byte 0; a second mismatch ends the run.
                int mismatches = 0;
                if (item.IsComplete() && !fetchedAhead) {
                    if (keeper.CheckDigest(item)) {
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
                if (item.HasNoRoom()) throw RunFailure::WriteFailed(ENOSPC, item);
                connections.NewFile(maxConnections);
                retries.TrickleOver();
                for (;;) {
                    FetchWithRetries(item);
                    if (keeper.CheckDigest(item)) break;
                    crashState.Save(*items);
                    if (++mismatches > 1)
                        throw RunFailure{"E_VERIFY", wxFileName(item.GetLocalPath()).GetFullName()};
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
        } catch (const stop_error&) {
            connections.DropAll();
            crashState.Save(*items);
            CloseAll();
            Post(DownloadStopped{Snapshot()});
        }
    } catch (const RunFailure& failure) {
        EndWithFailure(failure.key, failure.detail);
    } catch (const unexpected_error&) {
        EndWithFailure();
    } catch (const std::exception& e) {
        // Nothing may leave a thread body; end the run as a failure.
        Log()->ErrorLog(wxString("Download thread failed : ") + e.what());
        EndWithFailure();
    }
}

void DownloadThread::WaitForRoom(const DownloadItem& item) {
    if (!arrivals) return;
    const std::vector<DownloadItem*>& fetchedAhead = figures.Ahead();
    // A file fetched ahead was let through when it started.
    if (std::find(fetchedAhead.begin(), fetchedAhead.end(), &item) != fetchedAhead.end()) return;
    const std::string path = PathBytes(item);
    if (arrivals->MayStart(path)) return;
    Log()->DebugLog("Download waits for the extraction to free a volume : " + item.GetLocalPath());
    Post(DownloadHeld{Snapshot(0)});
    while (!arrivals->MayStart(path)) {
        arrivals->WaitForRoom(path, std::chrono::milliseconds(100));
        ThrowIfStopRequested();
    }
}

bool DownloadThread::MayStartAhead(const DownloadItem& item) const {
    return !arrivals || arrivals->WithinHold(PathBytes(item));
}

void DownloadThread::TellArrived(const DownloadItem& item) {
    if (!arrivals) return;
    arrivals->Arrived(PathBytes(item));
}

bool DownloadThread::DownloadFile(DownloadItem& item) {
    try {
        uint64_t start = 0;
        uint64_t end = 0;
        if (connections.FreeRange(item, start, end)) connections.Open(item, start, end);
        // A file fetched ahead may still be on its way.
        if (connections.CountOf(item) > 0) {
            connections.StopMeasuring();
            RunConnections(item);
        }
    } catch (const connection_lost&) {
        connections.DropAll();
        retries.SetTransient();
        return false;
    } catch (const std::runtime_error& e) {
        connections.DropAll();
        Log()->ErrorLog(e.what());
        return false;
    } catch (...) {
        connections.DropAll();
        throw;
    }
    keeper.CheckBlocks(item, false, true);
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
    if (!retries.Transient() && !CheckConnection()) retries.SetTransient();
    return false;
}

void DownloadThread::RunConnections(DownloadItem& item) {
    TransferPool& pool = connections.Pool();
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
                ahead.Finished(*connection, result);
        }
        // With no connection left, the checks under way decide whether the
        // file is whole.
        keeper.CheckBlocks(item, true, connections.CountOf(item) == 0);
        keeper.DropSilent(item);
        if (connections.CountOf(item) == 0) return;
        if (!keeper.JudgeConnections(item)) return;
        if (!pauseWanted) {
            connections.Grow(item);
            // Where a small file comes at once, the link is not what holds
            // it: more connections would only cost their upkeep.
            if (!figures.Ahead().empty() || Clock::now() - began >= kAheadAfter)
                ahead.Fetch(currentIndex, maxConnections,
                            [this](const DownloadItem& next) { return MayStartAhead(next); });
        }

        pool.ApplyPause(pauseWanted.load());
        const auto parkedAt = Clock::now();
        if (TestDestroy()) throw stop_error();
        // Time parked in a pause is neither silence nor lost patience.
        const Clock::duration parkedFor = Clock::now() - parkedAt;
        for (auto& connection : pool.All()) connection->lastData += parkedFor;
        retries.Parked(parkedFor);
        if (parkedFor > std::chrono::milliseconds(50)) connections.Discard();
        pool.ApplyPause(pauseWanted.load());
        const auto heldFor = ApplySpeedLimit();

        const bool held = pool.AnyHeld();
        const bool measuring = connections.Measuring();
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

void DownloadThread::Finished(DownloadItem& item, Connection& connection, CURLcode result) {
    // Another size from one source of several: that source is wrong.
    if (connection.changedFile) {
        const wxString reason = connection.rejectReason;
        if (keeper.LeaveSource(item, connection, SourceSelector::Fault::OtherTotal)) {
            Log()->ErrorLog(reason);
            return;
        }
    }
    AnswerIntake::EndIfFatal(connection);
    const wxString failure = intake.Judge(connection, result);
    if (failure.empty()) {
        if (SourceSelector* selector = sources.Of(&item)) selector->Succeeded(connection.source);
        // Its range is written: the connection takes the next one, if any
        // is worth a connection (its handle goes to the spares meanwhile).
        figures.TransferEnded(connection.item, CURLer::GetSpeed(connection.handle.get()));
        connections.Drop(connection, !connections.Plan().At(connection.id).reachedEnd);
        if (!item.IsComplete() && static_cast<int>(connections.CountOf(item)) < connections.Scaler()->Wanted())
            connections.AddConnection(item);
        return;
    }
    if (connection.rangeIgnored) {
        // Said once when it was seen; the file goes on with one connection.
        connections.KeepToOne();
        connections.GiveBack(connection);
        connections.Drop(connection, false);
        return;
    }
    Log()->ErrorLog(failure);
    // A busy answer while the source's other ranges go on: the source
    // takes fewer, it is not left.
    SourceSelector* selector = sources.Of(&item);
    const bool fewer =
        selector && selector->TakesFewer(connection.source, CURLer::GetResponseCode(connection.handle.get()));
    if (!fewer && keeper.LeaveSource(item, connection, SourceSelector::Fault::Failed)) return;
    retries.ConnectionFailed(item, connection, result, fewer ? selector : nullptr);
}

bool DownloadThread::CheckConnection() {
    const bool answered = ConnectivityProbe(probeUrl, &stopWanted).Check();
    if (stopWanted) throw stop_error();
    return answered;
}

void DownloadThread::SetMaxSpeed(uint64_t bytesPerSecond) {
    if (maxSpeed.exchange(bytesPerSecond) == bytesPerSecond) return;
    CURLer::WakeUp(connections.Pool().Multi());
}

DownloadThread::Clock::duration DownloadThread::ApplySpeedLimit() {
    const uint64_t wanted = maxSpeed.load();
    if (wanted != pacer.GetLimit()) pacer.SetLimit(wanted, Clock::now());
    return connections.Pool().ReleaseHeld(pacer);
}

TransferFigures DownloadThread::Snapshot(uint64_t speed) const { return figures.Make(speed); }

void DownloadThread::Post(const RunNotification& notification) { RunEvents::Post(window, notification); }

void DownloadThread::EndWithFailure(const wxString& key, const wxString& detail) {
    connections.DropAll();
    // Not throttled: a failed run always shows its error before the stopped
    // event.
    Post(DownloadFailed{Snapshot(), key, detail});
    CloseAll();
    Post(DownloadStopped{Snapshot()});
}

void DownloadThread::CloseAll() {
    for (const auto& entry : *items) entry->CloseOutput();
}

void DownloadThread::OnPause() {
    if (figures.Current()) {
        pauseWanted = true;
        CURLer::WakeUp(connections.Pool().Multi());
        Post(DownloadPaused{Snapshot(figures.LastSpeed())});
    }
}

void DownloadThread::OnResume() {
    if (figures.Current()) {
        Post(FileContinued{Snapshot(figures.LastSpeed())});
        pauseWanted = false;
        CURLer::WakeUp(connections.Pool().Multi());
    }
}

void DownloadThread::OnStop() {
    stopWanted = true;
    if (figures.Current()) {
        pauseWanted = true;
        CURLer::WakeUp(connections.Pool().Multi());
    }
}
