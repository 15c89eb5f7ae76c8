#pragma once

#include "download/block_checker.h"
#include "download/source_selector.h"

#include <chrono>
#include <functional>

class Connection;
class ConnectionSet;
class CrashStateWriter;
class DownloadItem;
class FetchAheadQueue;
class FileSources;
class RetryOrchestrator;
struct EngineOptions;

// What the run does with a connection, a source or a block that holds the
// current file back: a source that fails, stalls or serves a bad block is
// left for a while (SourceSelector) and its ranges go to another one; a
// connection far slower than the others hands its range over
// (SlowConnectionJudge); one silent for the no-data limit goes; a bad block
// is fetched again alone; a file whose digest does not match is emptied.
// The download thread's alone.
class SourceKeeper {
public:
    using Clock = std::chrono::steady_clock;

    // stopCheck: raises stop_error on a stop, parks while paused.
    SourceKeeper(ConnectionSet& connections, FileSources& sources, CrashStateWriter& crashState,
                 RetryOrchestrator& retries, FetchAheadQueue& aheadQueue, const EngineOptions& options,
                 std::function<void()> stopCheck);

    // A file with a block map: the map fetched and taken up, the blocks on
    // disk checked. A refused map fails the run when maps are required,
    // else the file is checked as a whole.
    void TakeUpBlockMap(DownloadItem& item);
    // True when the item is not checked or its bytes match its digest; on a
    // mismatch logs both digests and empties the file (downloaded 0).
    bool CheckDigest(DownloadItem& item);
    // The connection's source is left for a while (logged, with why); when
    // another source can take its range, the connection goes and a new one
    // takes over (true). False: no other source, nothing changed but the
    // source's rest.
    bool LeaveSource(DownloadItem& item, Connection& connection, SourceSelector::Fault fault);
    // Takes the checks of the blocks that became whole (with wait, every
    // one, waiting for them); a bad one is logged and no longer counts, and
    // with refetch a connection fetches it again at once.
    void CheckBlocks(DownloadItem& item, bool refetch, bool wait);
    // Connections (of item or fetched ahead) that received nothing for the
    // no-data limit go, logged.
    void DropSilent(DownloadItem& item);
    // Asks the judge which connection holds the run back: those hand their
    // range over; when every answer trickles the attempt ends (false).
    bool JudgeConnections(DownloadItem& item);

private:
    void CheckedBlock(DownloadItem& item, const BlockChecker::Result& result, bool refetch);

    ConnectionSet& connections;
    FileSources& sources;
    CrashStateWriter& crashState;
    RetryOrchestrator& retries;
    FetchAheadQueue& aheadQueue;
    const EngineOptions& options;
    std::function<void()> stopCheck;
};
