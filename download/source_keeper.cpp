/*
 * Acts on whatever holds the current file back, by moving ranges between connections and sources
 * and by taking bad bytes out of the count. The connection pool and each file's SourceSelector are
 * the state its methods share. DropSilent and JudgeConnections find the connections at fault and
 * use LeaveSource to replace one by a connection to another source; CheckBlocks passes the
 * finished checks to CheckedBlock, which blames a source only when it wrote the block alone.
 * Connections of files fetched ahead are dropped without a replacement. Calls that drop or hand
 * over change the pool, so the loops here work by id or by index.
 */
#include "download/source_keeper.h"

#include "core/app_services.h"
#include "core/unexpected_error.h"
#include "download/block_map_source.h"
#include "download/connection.h"
#include "download/connection_set.h"
#include "download/crash_state_writer.h"
#include "download/download_item.h"
#include "download/engine_options.h"
#include "download/fetch_ahead_queue.h"
#include "download/file_sources.h"
#include "download/retry_orchestrator.h"
#include "download/run_failure.h"
#include "log/logger.h"

#include <wx/filename.h>

#include <optional>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

namespace {
Logger* Log() { return AppServices::GetLogger(); }
}  // namespace

// Everything but stopCheck is kept by reference, the options too, so those objects must outlive
// this one.
SourceKeeper::SourceKeeper(ConnectionSet& connections_, FileSources& sources_, CrashStateWriter& crashState_,
                           RetryOrchestrator& retries_, FetchAheadQueue& aheadQueue_, const EngineOptions& options_,
                           std::function<void()> stopCheck_)
    : connections(connections_),
      sources(sources_),
      crashState(crashState_),
      retries(retries_),
      aheadQueue(aheadQueue_),
      options(options_),
      stopCheck(std::move(stopCheck_)) {}

// Needs the map's digest, a known size and an open output; when one is missing it returns at once,
// even if maps are required.
void SourceKeeper::TakeUpBlockMap(DownloadItem& item) {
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
            // With three different urls that all fail and maps optional, the first two failures
            // are logged as errors and the last as the warning that the whole file will be checked
            // instead.
            if (options.blockMapsRequired || url != urls.back()) {
                Log()->ErrorLog(e.what());
            } else {
                Log()->WarnLog(wxString::FromUTF8(e.what()) + ", checking the file as a whole : " + item.GetUrl());
            }
        }
        // Called outside the try, so what it raises on a stop leaves the method and does not pass
        // for a failed source.
        stopCheck();
    }
    if (!map) {
        if (options.blockMapsRequired)
            throw RunFailure{"E_BLOCK_MAP", wxFileName(item.GetLocalPath()).GetFullName()};
        return;
    }
    item.CheckBlocks(std::move(*map));
    // Waits until all blocks already on disk are checked. No connection is opened for a bad one
    // here; it merely stops counting.
    CheckBlocks(item, false, true);
}

// A failed read back is only logged; the comparison of the digests still decides. False means the
// output was discarded and the file has to be fetched again.
bool SourceKeeper::CheckDigest(DownloadItem& item) {
    // A size nobody knows leaves nothing to fetch again.
    if (!item.IsChecked() || item.GetSize() == 0) return true;
    // The ranges other connections wrote are read back from the disk here.
    if (!item.CatchUpDigest(stopCheck))
        Log()->ErrorLog("Fail to read file for its sha256 : " + item.GetLocalPath());
    const std::string got = item.DigestSoFar();
    if (got == item.GetSha256().ToStdString()) return true;
    Log()->ErrorLog(wxString::Format("sha256 mismatch of http accessor : expected %s, got %s, url : %s",
                                     item.GetSha256(), got.empty() ? std::string("none") : got, item.GetUrl()));
    // The result is kept and tested later, so that the crash state hears of the lost bytes before
    // the throw when discarding fails.
    const bool discarded = item.DiscardOutput();
    crashState.Lowered(item);
    if (!discarded) throw unexpected_error();
    return false;
}

// The source is dropped before Pick is asked, so the answer already takes its rest into account.
// On false the connection is still in the pool and the caller decides what becomes of it; on true
// it must not be used any more.
bool SourceKeeper::LeaveSource(DownloadItem& item, Connection& connection, SourceSelector::Fault fault) {
    SourceSelector* selector = sources.Of(connection.item);
    if (!selector) return false;
    const auto now = Clock::now();
    const std::string line = selector->Drop(connection.source, fault, now);
    if (!line.empty()) Log()->WarnLog(wxString::FromUTF8(line));
    if (!selector->Pick(now)) return false;
    // The order matters: the range goes back while the connection still exists, and only then can
    // the new connection take it.
    connections.GiveBack(connection);
    connections.Drop(connection, false);
    if (!item.IsComplete()) connections.AddConnection(item);
    return true;
}

// Without wait, one round takes what is ready. With wait, rounds go on until no result is left,
// with a look for a stop between them.
void SourceKeeper::CheckBlocks(DownloadItem& item, bool refetch, bool wait) {
    for (;;) {
        const std::vector<BlockChecker::Result> results = item.TakeCheckedBlocks(wait);
        if (results.empty()) return;
        for (const BlockChecker::Result& each : results) CheckedBlock(item, each, refetch);
        if (!wait) return;
        stopCheck();
    }
}

void SourceKeeper::CheckedBlock(DownloadItem& item, const BlockChecker::Result& result, bool refetch) {
    if (result.good) return;
    // Served by: the sources that wrote into it (none: bytes an earlier run
    // left).
    wxString servedBy;
    for (unsigned source : result.refetch.sources)
        servedBy += (servedBy.empty() ? "" : " and ") + sources.UrlOf(item, source);
    if (servedBy.empty()) servedBy = "an earlier run";
    const BlockMap::Range span = result.refetch.range;
    Log()->ErrorLog(wxString::Format(
        "Bad block of http accessor, fetching it again : block %zu of %s (bytes %llu-%llu), got %s, served by %s",
        result.block, item.GetLocalPath(), static_cast<unsigned long long>(span.first),
        static_cast<unsigned long long>(span.second), result.digest.empty() ? result.error : result.digest,
        servedBy));
    // The block's bytes no longer count, so the saved state must not go on claiming them.
    crashState.Lowered(item);
    // One source alone wrote it: that one is to blame.
    SourceSelector* selector = sources.Of(&item);
    // With two sources in one block nothing tells which of them sent the bad bytes, and with none
    // they came from an earlier run, so neither case costs a source its place.
    if (selector && result.refetch.sources.size() == 1) {
        const unsigned bad = result.refetch.sources[0];
        const std::string line = selector->Drop(bad, SourceSelector::Fault::BadBlock, Clock::now());
        if (!line.empty()) Log()->WarnLog(wxString::FromUTF8(line));
        // What else it sends is no better: its ranges go elsewhere.
        std::vector<int> from;
        // The ids are collected first because handing over changes the pool during the walk. Each
        // is looked up again below, as an earlier hand-over may have ended it.
        for (const auto& connection : connections.Pool().All())
            if (connection->item == &item && connection->source == bad) from.push_back(connection->id);
        for (int id : from)
            if (Connection* connection = connections.Pool().FindId(id))
                connections.HandOver(item, *connection, "served a bad block");
    }
    // Its range is free now: the first one a new connection takes.
    if (refetch) connections.AddConnection(item);
}

void SourceKeeper::DropSilent(DownloadItem& item) {
    const auto noDataLimit = std::chrono::milliseconds(options.noDataTimeoutMillis);
    const auto now = Clock::now();
    TransferPool& pool = connections.Pool();
    // The index moves on only past a connection that stays; after a drop another one may stand at
    // the same place.
    for (size_t i = 0; i < pool.Size();) {
        Connection& connection = *pool.All()[i];
        // Silence during a pause or under the speed limit is our own doing, so the clock starts
        // anew: with a limit of 30000 ms, a connection held for a minute still has 30 seconds once
        // it runs again.
        if (connection.paused || connection.paced) {
            connection.lastData = now;
        } else if (now - connection.lastData >= noDataLimit) {
            Log()->ErrorLog(wxString::Format("No data received for %d milliseconds of http accessor, url : %s",
                                             options.noDataTimeoutMillis, connection.item->GetUrl()));
            if (connection.item == &item && LeaveSource(item, connection, SourceSelector::Fault::Stalled)) {
                continue;
            } else if (connection.item == &item) {
                // No other source can take over: the failure is marked as a passing one and the
                // range is given back before the connection goes.
                retries.SetTransient();
                connections.GiveBack(connection);
            } else {
                // A silent connection of a file fetched ahead ends the fetching ahead, and the
                // current file's attempt is not marked as failed.
                aheadQueue.Stop();
            }
            connections.Drop(connection, false);
            continue;
        }
        ++i;
    }
}

// True lets the attempt go on. False ends it, either because everything trickles or because the
// item has no connection left.
bool SourceKeeper::JudgeConnections(DownloadItem& item) {
    const auto now = Clock::now();
    TransferPool& pool = connections.Pool();
    // Discard restarts the judge's window for each connection, so it takes another 4 seconds
    // without pacing or holding before one is judged again.
    if (connections.PacedLately() || pool.AnyHeld()) {
        // What they brought then says nothing about the server.
        connections.Discard();
        return true;
    }
    const SlowConnectionJudge::Verdict verdict = connections.Judge().Judge(now);
    SourceSelector* selector = sources.Of(&item);
    if (verdict.allTrickle && selector) {
        // Other sources may not trickle: the ranges go to them.
        std::vector<int> ids;
        for (const auto& connection : pool.All())
            if (connection->item == &item) ids.push_back(connection->id);
        bool moved = false;
        // LeaveSource stands before the || so that it runs for each id; the other way round, the
        // first success would skip the rest. The connections it opens are not among the ids and
        // are left alone.
        for (int id : ids)
            if (Connection* connection = pool.FindId(id))
                moved = LeaveSource(item, *connection, SourceSelector::Fault::Stalled) || moved;
        // One move is enough to go on; a connection that found no other source simply keeps
        // running.
        if (moved) return connections.CountOf(item) > 0;
    }
    // Reached when there is no selector or no connection could be moved. DropAll also ends the
    // connections fetching ahead, since they trickle too.
    if (verdict.allTrickle) {
        Log()->ErrorLog(wxString::Format("Every answer of http accessor trickles below %.0f bytes per second, url : %s",
                                         SlowConnectionJudge::kFloor, item.GetUrl()));
        // Its bytes are no progress: the patience runs on.
        retries.Trickled();
        connections.DropAll();
        return false;
    }
    if (retries.Trickling()) {
        // A whole window judged and not all trickling: bytes count again.
        for (const auto& connection : pool.All())
            if (now - connection->begun >= SlowConnectionJudge::kWindow) retries.TrickleOver();
    }
    // The verdict holds ids, and an earlier round of this loop may have ended one of them, hence
    // the lookup. Far slower means under an eighth of the peers' median: beside a median of 800000
    // bytes per second, anything below 100000.
    for (const SlowConnectionJudge::HandOver& slow : verdict.handOver) {
        Connection* connection = pool.FindId(slow.id);
        if (!connection) continue;
        const char* why = slow.reason == SlowConnectionJudge::Reason::Stalled ? "stalled" : "far slower than the others";
        if (connection->item == &item) {
            // Only a stall counts against the source; slowness alone just moves the range. The
            // source is dropped first, so the selector already knows of it when the range is
            // handed over.
            if (selector && slow.reason == SlowConnectionJudge::Reason::Stalled) {
                const std::string line = selector->Drop(connection->source, SourceSelector::Fault::Stalled, now);
                if (!line.empty()) Log()->WarnLog(wxString::FromUTF8(line));
            }
            connections.HandOver(item, *connection, why);
        } else {
            // A file fetched ahead is fetched again in its own turn.
            Log()->WarnLog(wxString::Format("Connection of http accessor %s, leaving the file to its turn : %s", why,
                                            connection->item->GetUrl()));
            connections.Drop(*connection, false);
        }
    }
    return connections.CountOf(item) > 0;
}
