#pragma once

#include "download/connection.h"
#include "download/connection_scaler.h"
#include "download/fetch_ahead_queue.h"
#include "download/segment_plan.h"
#include "download/slow_connection_judge.h"
#include "download/transfer_figures.h"
#include "download/transfer_pool.h"
#include "net/curler.h"

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <memory>

class CrashStateWriter;
class DownloadItem;
class FileSources;
class RunFigures;

// The connections of the run and the rules for how many the current file
// runs on: the TransferPool, the SegmentPlan of their ranges, the
// SlowConnectionJudge that watches them, the file's ConnectionScaler and
// the ceiling a server set. Opening and dropping a connection keeps them
// all in step (and the file's SourceSelector). The download thread's alone.
class ConnectionSet {
public:
    using Clock = std::chrono::steady_clock;

    // The smallest range a new connection takes over.
    static constexpr uint64_t kMinSplit = 1u << 20;
    // Files below this size cannot be split; they are fetched ahead.
    static constexpr uint64_t kSmallFile = FetchAheadQueue::kSmallFile;

    ConnectionSet(CURLer& curler, CrashStateWriter& crashState, FileSources& sources, RunFigures& figures);
    ConnectionSet(const ConnectionSet&) = delete;
    ConnectionSet& operator=(const ConnectionSet&) = delete;

    // Where every transfer's bytes go (the connection is the target).
    void SetWriter(void* owner, CURLer::WriteCallback callback);

    TransferPool& Pool() { return pool; }
    SegmentPlan& Plan() { return plan; }
    SlowConnectionJudge& Judge() { return judge; }
    // The current file's scaler; nullptr before the first file.
    ConnectionScaler* Scaler() { return scaler.get(); }

    // The current file begins: a scaler of its own, no ceiling.
    void NewFile(int maxConnections);

    // A new connection on [start, end) of the item, started.
    Connection& Open(DownloadItem& item, uint64_t start, uint64_t end);
    // Out of the multi handle and out of the list.
    void Drop(Connection& connection, bool keepHandle);
    void DropAll();
    // The item's connections.
    size_t CountOf(const DownloadItem& item) const { return plan.CountOf(&item); }
    // The range of the file nobody fetches and nothing counts, if any.
    bool FreeRange(const DownloadItem& item, uint64_t& start, uint64_t& end) const;
    // A failed connection's range goes back to the one right before it when
    // that one asked for it too.
    void GiveBack(Connection& connection) { plan.GiveBack(connection.id); }
    // Opens one more connection on a free range, half of the largest one,
    // or a piece of that one's tail.
    bool AddConnection(DownloadItem& item, uint64_t piece = 0);
    // A new connection takes the rest of the connection's range over, from
    // where it stopped (why: for the log).
    void HandOver(DownloadItem& item, Connection& connection, const char* why);
    // Makes the item keep its ranges on disk (before a connection writes
    // past its prefix); false, and one connection from then on, when it
    // cannot.
    bool Spread(DownloadItem& item);

    // Opens the connections the scaler asks for.
    void Grow(DownloadItem& item);
    // The server takes at most `most` connections for `wait` (unless the
    // file keeps to one anyway).
    void LowerCeiling(int most, Clock::duration wait);
    // The server cannot serve this file over several connections.
    void KeepToOne();

    // What the transfers did lately says nothing about the link (a pause,
    // the speed limit): the judge and the scaler forget it.
    void Discard();
    // The speed limit held a block since the judges last forgot.
    void Paced() { pacedLately = true; }
    bool PacedLately() const { return pacedLately; }
    // The scaler is measuring (the loop wakes more often).
    bool Measuring() const { return measuring; }
    void StopMeasuring() { measuring = false; }

    // The run's figures with the transfers' speed.
    TransferFigures Snapshot();

private:
    void Begin(Connection& connection);

    CURLer& curler;
    CrashStateWriter& crashState;
    FileSources& sources;
    RunFigures& figures;
    void* writeOwner = nullptr;
    CURLer::WriteCallback writeCallback = nullptr;

    TransferPool pool;
    SegmentPlan plan;
    // Which connection holds the run back (every connection of the run).
    SlowConnectionJudge judge;
    int nextConnectionId = 1;

    // The current file's rule for how many connections.
    std::unique_ptr<ConnectionScaler> scaler;
    // Until then the server takes fewer connections (after 429, 503...);
    // fixed: it takes only one for this file (its ranges are ignored).
    Clock::time_point ceilingUntil;
    bool ceilingFixed = false;
    ConnectionScaler::Reason lastHold = ConnectionScaler::Reason::Measuring;
    bool pacedLately = false;
    bool measuring = false;
};
