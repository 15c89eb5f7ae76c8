/*
 * Keeps each HTTP range transfer registered under one id with the pool, the range plan, the judge
 * and, for the current file, the scaler. Open registers a connection and then starts it through
 * Begin; Drop undoes both. AddConnection and HandOver choose a range and go through Open, and Grow
 * calls AddConnection as the scaler asks. NewFile must come before Grow and LowerCeiling, which
 * use the scaler without a null check, and SetWriter before the first Open.
 */
#include "download/connection_set.h"

#include "download/crash_state_writer.h"
#include "download/download_item.h"
#include "download/file_sources.h"
#include "download/run_figures.h"
#include "log/logger.h"
#include "core/app_services.h"

#include <algorithm>

namespace {
Logger* Log() { return AppServices::GetLogger(); }
}  // namespace

ConnectionSet::ConnectionSet(CURLer& curler_, CrashStateWriter& crashState_, FileSources& sources_,
                             RunFigures& figures_)
    : curler(curler_), crashState(crashState_), sources(sources_), figures(figures_), pool(curler_.CreateMulti()) {}

void ConnectionSet::SetWriter(void* owner, CURLer::WriteCallback callback) {
    writeOwner = owner;
    writeCallback = callback;
}

void ConnectionSet::NewFile(int maxConnections) {
    scaler = std::make_unique<ConnectionScaler>(maxConnections);
    ceilingUntil = Clock::time_point{};
    ceilingFixed = false;
    measuring = false;
}

Connection& ConnectionSet::Open(DownloadItem& item, uint64_t start, uint64_t end) {
    Connection& connection = pool.Add(writeOwner, item, nextConnectionId++);
    plan.Add(connection.id, &item, start, end);
    judge.Opened(connection.id, Clock::now());
    if (scaler && &item == figures.Current()) scaler->Opened(connection.id, Clock::now());
    if (SourceSelector* selector = sources.Of(&item)) {
        const auto now = Clock::now();
        // While every source rests, the one back soonest.
        connection.source = static_cast<unsigned>(selector->Pick(now).value_or(selector->ForSizeQuery(now)));
        selector->Opened(connection.source, now);
    }
    try {
        Begin(connection);
    } catch (...) {
        // Undoes every registration above, so the plan does not hold a range that nobody fetches.
        Drop(connection, false);
        throw;
    }
    return connection;
}

void ConnectionSet::Begin(Connection& connection) {
    SegmentPlan::Segment& range = plan.At(connection.id);
    // Ranges name their last byte.
    const wxString url = sources.UrlOf(*connection.item, connection.source);
    // A connection that already has a handle gets it set up again. With start 0 and asked 1048576,
    // the request names bytes 0 to 1048575.
    if (connection.handle) {
        curler.ReuseRangeTransfer(connection.handle.get(), url, &connection, writeCallback, range.start,
                                  range.asked - 1);
    } else {
        connection.handle = curler.CreateRangeTransfer(url, &connection, writeCallback, range.start, range.asked - 1);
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

void ConnectionSet::Drop(Connection& connection, bool keepHandle) {
    plan.Remove(connection.id);
    judge.Closed(connection.id);
    if (scaler && connection.item == figures.Current()) scaler->Closed(connection.id, Clock::now());
    if (SourceSelector* selector = sources.Of(connection.item)) selector->Closed(connection.source);
    // Comes last: the steps above still read the connection's id, item and source. Callers must
    // not use the reference afterwards.
    pool.Drop(connection, keepHandle);
}

void ConnectionSet::DropAll() {
    while (!pool.Empty()) Drop(*pool.All().back(), false);
}

bool ConnectionSet::FreeRange(const DownloadItem& item, uint64_t& start, uint64_t& end) const {
    SegmentPlan::Pick pick;
    if (!plan.FreeRange(&item, item.GetRanges().Gaps(item.GetSize()), pick)) return false;
    start = pick.start;
    end = pick.end;
    return true;
}

bool ConnectionSet::Spread(DownloadItem& item) {
    if (crashState.Spread(item)) return true;
    KeepToOne();
    return false;
}

bool ConnectionSet::AddConnection(DownloadItem& item, uint64_t piece) {
    // Where every source that could take it is busy, it would only be
    // answered busy.
    if (const SourceSelector* selector = sources.Of(&item); selector && !selector->CanTakeMore(Clock::now()))
        return false;
    uint64_t start = 0;
    uint64_t end = 0;
    if (FreeRange(item, start, end)) {
        // A range starting at the prefix only lengthens it. With a prefix of 5 MiB, a start at 5
        // MiB opens at once, while one at 8 MiB needs Spread first.
        if (start > item.GetPrefix() && !Spread(item)) return false;
        Open(item, start, end);
        return true;
    }
    // Half of the largest range still to come, or a trial's piece of its
    // tail; its connection stops short.
    SegmentPlan::Pick pick;
    if (!plan.Largest(&item, kMinSplit, pick, piece) || !Spread(item)) return false;
    // The tail leaves the old range before Open adds it as a new one, so that no byte belongs to
    // two connections.
    plan.Cut(pick);
    try {
        Open(item, pick.start, pick.end);
    } catch (...) {
        // Open has already dropped the new connection, so the tail goes back: a range [0, 100) cut
        // at 50 ends at 100 again.
        plan.At(pick.from).end = pick.end;
        throw;
    }
    return true;
}

void ConnectionSet::HandOver(DownloadItem& item, Connection& connection, const char* why) {
    // Copied because Drop removes the segment, and both values are needed after it.
    const SegmentPlan::Segment range = plan.At(connection.id);
    const Clock::time_point silentSince = connection.lastData;
    Log()->WarnLog(wxString::Format("Connection of http accessor %s, handing its range over from byte %llu : %s", why,
                                    static_cast<unsigned long long>(range.pos), item.GetUrl()));
    Drop(connection, false);
    // Without a successor, an unfinished rest is in no connection's range and FreeRange can offer
    // it again.
    if (range.pos >= range.end || (range.pos > item.GetPrefix() && !Spread(item))) return;
    // The silence goes on counting: a server that sends nothing to any
    // connection still ends at the no-data limit.
    Open(item, range.pos, range.end).lastData = silentSince;
}

void ConnectionSet::Grow(DownloadItem& item) {
    measuring = false;
    if (item.GetSize() < kSmallFile) return;
    const auto now = Clock::now();
    if (ceilingUntil != Clock::time_point{} && now >= ceilingUntil) {
        // The server's wait is over: more may be tried again.
        ceilingUntil = Clock::time_point{};
        // A file kept to one connection stays there even when an earlier wait runs out.
        if (!ceilingFixed) scaler->SetCeiling(0);
    }
    // Capped so that the subtraction cannot wrap: 105 bytes counted of 100 leave 0, not a huge
    // number.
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
    // The scaler is told when it got fewer than it asked for, say 1 of 2, because sources were
    // busy, no range was large enough or the ranges could not be kept.
    if (added < decision.add) scaler->Declined();
}

// A later call replaces both the limit and the wait, even with a shorter one. Connections already
// open are not dropped here.
void ConnectionSet::LowerCeiling(int most, Clock::duration wait) {
    if (ceilingFixed) return;
    scaler->SetCeiling(most);
    ceilingUntil = Clock::now() + wait;
}

void ConnectionSet::KeepToOne() {
    if (scaler) scaler->SetCeiling(1);
    // Stays set until NewFile, so LowerCeiling cannot replace the limit of one.
    ceilingFixed = true;
}

void ConnectionSet::Discard() {
    const auto now = Clock::now();
    judge.Discard(now);
    if (scaler) scaler->Discard(now);
    pacedLately = false;
    measuring = false;
}

TransferFigures ConnectionSet::Snapshot() {
    uint64_t speed = 0;
    bool currentMoving = false;
    // The speed adds up every connection in the pool, other files' included, while one connection
    // on the current file is enough for currentMoving.
    for (const auto& connection : pool.All()) {
        speed += CURLer::GetSpeed(connection->handle.get());
        currentMoving = currentMoving || connection->item == figures.Current();
    }
    return figures.Make(figures.Reading(speed, !pool.Empty(), currentMoving));
}
