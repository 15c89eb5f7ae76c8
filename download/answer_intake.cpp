/*
 * Receives the bytes of running transfers from libcurl and decides what becomes of them. OnWrite
 * finds the connection's AnswerIntake and hands over to Write, which has AcceptResponse vet the
 * first block, then writes within the connection's segment of the plan and passes the counts on.
 * What goes wrong is left as marks on the Connection and its segment. After the transfer,
 * EndIfFatal and Judge read those marks, so both need the connection before it is dropped.
 */
#include "download/answer_intake.h"

#include "core/app_services.h"
#include "download/connection.h"
#include "download/connection_set.h"
#include "download/crash_state_writer.h"
#include "download/download_progress.h"
#include "download/file_sources.h"
#include "download/http_answer_check.h"
#include "download/rate_pacer.h"
#include "download/retry_orchestrator.h"
#include "download/run_events.h"
#include "download/run_failure.h"
#include "download/run_figures.h"
#include "log/logger.h"

#include <cerrno>
#include <stdexcept>

namespace {
Logger* Log() { return AppServices::GetLogger(); }
}  // namespace

// Keeps references and a bare window pointer, so everything passed in has to outlive this object.
AnswerIntake::AnswerIntake(ConnectionSet& connections_, RatePacer& pacer_, CrashStateWriter& crashState_,
                           FileSources& sources_, RunFigures& figures_, RetryOrchestrator& retries_,
                           DownloadItemList& items_, wxEvtHandler* window_)
    : connections(connections_),
      pacer(pacer_),
      crashState(crashState_),
      sources(sources_),
      figures(figures_),
      retries(retries_),
      items(items_),
      window(window_) {}

size_t AnswerIntake::OnWrite(char* data, size_t size, size_t count, void* connection) {
    Connection& target = *static_cast<Connection*>(connection);
    return static_cast<AnswerIntake*>(target.owner)->Write(target, data, size * count);
}

size_t AnswerIntake::Write(Connection& connection, const char* data, size_t length) {
    using Clock = Connection::Clock;
    DownloadItem* item = connection.item;
    SegmentPlan::Segment& range = connections.Plan().At(connection.id);
    // The status and headers are complete when the first body block arrives. The flag is set
    // before the check, so a block that is paused and delivered again is not vetted twice.
    if (!connection.checked) {
        connection.checked = true;
        range.accepted = AcceptResponse(connection);
    }
    if (!range.accepted) return 0;  // libcurl ends the transfer with a write error
    size_t take = length;
    // The field end is where this connection must stop now, asked is where its request ended. With
    // pos 900, end 1000 and a block of 200, the answer is refused if asked is 1000; if asked is
    // 5000, the first 100 bytes are taken.
    if (range.pos + length > range.end) {
        if (range.end >= range.asked) {
            // More than the range holds: the file is not the one that was
            // sized. This answer's bytes cannot be trusted either.
            connection.rejectReason = wxString::Format(
                "Answer of http accessor longer than the file : more than %llu bytes, url : %s",
                static_cast<unsigned long long>(item->GetSize()), item->GetUrl());
            // Earlier blocks of this answer may already be in the file, so everything from the
            // range's start to pos is taken back, and pos returns to start to match.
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
        // On a pause libcurl keeps the block and delivers it again later, so nothing of it may be
        // written or counted before this point.
        if (!pacer.Admit(take, Clock::now())) {
            connection.paced = true;
            connection.heldLength = take;
            connections.Paced();
            return CURL_WRITEFUNC_PAUSE;
        }
        connection.paced = false;
        const size_t written = item->WriteAt(range.pos, data, take, connection.source);
        // Read at once, since the calls below may change errno.
        const int error = errno;
        if (connection.firstData == Clock::time_point{}) connection.firstData = Clock::now();
        range.pos += written;
        connection.lastData = Clock::now();
        if (written > 0) {
            connections.Judge().Received(connection.id, written, connection.lastData);
            // The scaler is fed by the current file alone; bytes of files fetched ahead do not
            // reach it.
            if (item == figures.Current()) connections.Scaler()->Received(connection.id, written, connection.lastData);
            if (SourceSelector* selector = sources.Of(item))
                selector->Received(connection.source, written, connection.lastData);
            retries.BytesArrived(connection.lastData);
        }
        if (written < take) {
            // EndIfFatal takes 0 to mean no error, so a short write that left no errno is recorded
            // as EIO.
            connection.writeError = error != 0 ? error : EIO;
            return written;
        }
        if (crashState.Wrote(*item, connection.id, written)) crashState.Save(items);
        if (throttle.IsElapsed()) RunEvents::Post(window, DownloadProgress{connections.Snapshot()});
    }
    // Applies to a range that was shortened after its request went out: the server would go on
    // sending bytes that now belong to another connection.
    if (range.pos >= range.end && range.end < range.asked) {
        // Ending the transfer here costs its connection, not a byte.
        range.reachedEnd = true;
        // Any count other than length makes libcurl stop. With 100 of 200 bytes taken, 100 does
        // it; with all 200 taken, returning 200 would let the transfer go on, hence 0.
        return take < length ? take : 0;
    }
    return take;
}

bool AnswerIntake::AcceptResponse(Connection& connection) {
    DownloadItem& item = *connection.item;
    CURL* handle = connection.handle.get();
    HttpAnswerCheck::Answer answer;
    answer.status = CURLer::GetResponseCode(handle);
    answer.contentRange = CURLer::HeaderOf(handle, "Content-Range");
    answer.contentLength = CURLer::GetContentLength(handle);
    HttpAnswerCheck::Asked asked;
    SegmentPlan::Segment& range = connections.Plan().At(connection.id);
    asked.start = range.start;
    asked.fileSize = item.GetSize();
    // The count includes this connection, so more than one means that others are on the file.
    asked.othersOnFile = connections.CountOf(item) > 1;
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
            // The file is left untouched here; the mark tells this refusal apart from the others.
            connection.rangeIgnored = true;
            return false;
        case HttpAnswerCheck::Verdict::RestartWhole:
            // The whole file came instead of the range: start the file again
            // rather than write it behind the partial data.
            if (!item.RestartOutput()) return false;
            crashState.Lowered(item);
            // Judge treats any remaining reason as a failure, even when the transfer completes. If
            // RestartOutput failed above, the reason stays for that purpose.
            connection.rejectReason.clear();
            // The segment now spans the whole file, so Write puts this same first block at byte 0.
            range.start = range.pos = 0;
            range.end = range.asked = item.GetSize();
            connections.KeepToOne();
            Log()->WarnLog("Server ignored the range of http accessor, restarting : " + item.GetUrl());
            return true;
        case HttpAnswerCheck::Verdict::Refused: return false;
    }
    return false;
}

// The order of the tests matters. A transfer stopped on purpose looks like a write error to
// libcurl, so reachedEnd comes first. A refused answer looks the same, so the status and the
// reject reason are tested before the curl code, which would say less.
wxString AnswerIntake::Judge(Connection& connection, CURLcode result) {
    DownloadItem& item = *connection.item;
    const SegmentPlan::Segment& range = connections.Plan().At(connection.id);
    if (range.reachedEnd) return wxString();  // ended on purpose, its range is written
    try {
        CURLer::CheckStatus(CURLer::GetResponseCode(connection.handle.get()));
        if (!connection.rejectReason.empty()) return connection.rejectReason;
        CURLer::CheckCode(result);
    } catch (const std::runtime_error& e) {
        return e.what();
    }
    // libcurl can report success for an answer that was too short, for instance one without an
    // announced length. With start 0, pos 600 and end 1000 the text says 600 of 1000 bytes.
    if (range.pos < range.end) {
        return wxString::Format("Transfer of http accessor ended early : %llu of %llu bytes, url : %s",
                                static_cast<unsigned long long>(range.pos - range.start),
                                static_cast<unsigned long long>(range.end - range.start), item.GetUrl());
    }
    return wxString();
}

// Returns quietly when neither mark is set. AheadFetcher calls it before Judge, so that a fatal
// answer is not handled as an ordinary failed transfer.
void AnswerIntake::EndIfFatal(const Connection& connection) {
    if (connection.changedFile) {
        Log()->ErrorLog(connection.rejectReason);
        throw RunFailure::FileChanged(*connection.item);
    }
    if (connection.writeError != 0) {
        Log()->ErrorLog(wxString::Format("fail to write file : %s, error : %d", connection.item->GetLocalPath(),
                                         connection.writeError));
        throw RunFailure::WriteFailed(connection.writeError, *connection.item);
    }
}
