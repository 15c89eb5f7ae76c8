#pragma once

#include "download/download_item.h"
#include "download/fetch_ahead_queue.h"
#include "net/curler.h"

#include <cstddef>
#include <functional>

class AnswerIntake;
class Connection;
class ConnectionSet;
class RunFigures;
struct EngineOptions;

// The small files fetched ahead of the current one, whole from byte 0:
// opens their connections while the limit leaves room (FetchAheadQueue
// says which files), and takes their ended transfers. The download
// thread's alone.
class AheadFetcher {
public:
    // stopCheck: raises stop_error on a stop, parks while paused.
    AheadFetcher(ConnectionSet& connections, RunFigures& figures, DownloadItemList& items, AnswerIntake& intake,
                 const EngineOptions& options, std::function<void()> stopCheck);

    // Opens connections for the small files after items[current] while
    // fewer than most run, and while mayStart lets the next one start.
    void Fetch(size_t current, int most, const std::function<bool(const DownloadItem&)>& mayStart);
    // A transfer of a file fetched ahead ended: kept when whole, otherwise
    // left to the file's own turn (and no more files are fetched ahead).
    void Finished(Connection& connection, CURLcode result);
    FetchAheadQueue& Queue() { return queue; }

private:
    ConnectionSet& connections;
    RunFigures& figures;
    DownloadItemList& items;
    AnswerIntake& intake;
    const EngineOptions& options;
    std::function<void()> stopCheck;
    FetchAheadQueue queue;
};
