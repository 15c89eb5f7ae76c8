#include "download/ahead_fetcher.h"

#include "core/app_services.h"
#include "download/answer_intake.h"
#include "download/connection.h"
#include "download/connection_set.h"
#include "download/engine_options.h"
#include "download/run_failure.h"
#include "download/run_figures.h"
#include "log/logger.h"

#include <cerrno>
#include <utility>

AheadFetcher::AheadFetcher(ConnectionSet& connections_, RunFigures& figures_, DownloadItemList& items_,
                           AnswerIntake& intake_, const EngineOptions& options_, std::function<void()> stopCheck_)
    : connections(connections_),
      figures(figures_),
      items(items_),
      intake(intake_),
      options(options_),
      stopCheck(std::move(stopCheck_)) {}

void AheadFetcher::Fetch(size_t current, int most, const std::function<bool(const DownloadItem&)>& mayStart) {
    while (connections.Pool().Size() < static_cast<size_t>(most)) {
        DownloadItem* next = queue.Next(items, current, figures.Ahead());
        // Held back, it starts in its own turn.
        if (!next || !mayStart(*next)) return;
        if (options.blockMapsRequired && !next->GetBlocks().empty()) {
            // Not a byte of it before its map is taken, in its own turn.
            figures.Passed(*next);
            continue;
        }
        next->OpenOutput(stopCheck);
        if (next->HasNoRoom()) throw RunFailure::WriteFailed(ENOSPC, *next);
        if (!next->IsOutputOpen() || next->GetDownloaded() != 0) {
            // Bytes found beside it after all (or no file): its own turn
            // takes it up. The kept total learns what opening counted.
            next->CloseOutput();
            figures.Passed(*next);
            continue;
        }
        figures.AddAhead(next);
        connections.Open(*next, 0, next->GetSize());
    }
}

void AheadFetcher::Finished(Connection& connection, CURLcode result) {
    AnswerIntake::EndIfFatal(connection);
    const wxString failure = intake.Judge(connection, result);
    if (failure.empty()) {
        figures.TransferEnded(connection.item, CURLer::GetSpeed(connection.handle.get()));
        connections.Drop(connection, true);
        return;
    }
    // The server may not take several at once: the rest go one by one.
    AppServices::GetLogger()->WarnLog(failure);
    queue.Stop();
    connections.Drop(connection, false);
}
