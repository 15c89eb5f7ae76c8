/*
 * Gathers what is known of a failed transfer into an Attempt, asks the file's ReconnectPolicy and
 * carries out the verdict. StartFile must come before any failure is reported, because
 * ConnectionFailed and AttemptFailed use the policy unchecked; BeginAttempt then clears what the
 * previous attempt left. A connection that fails while others run is dealt with in
 * ConnectionFailed, while the last one's failure is stored there for AttemptFailed to judge.
 * GiveUp turns a final verdict into the exception that ends the run.
 */
#include "download/retry_orchestrator.h"

#include "core/app_services.h"
#include "core/unexpected_error.h"
#include "download/connection_set.h"
#include "download/download_item.h"
#include "download/run_failure.h"
#include "download/source_selector.h"
#include "log/logger.h"

#include <algorithm>
#include <ctime>

namespace {
Logger* Log() { return AppServices::GetLogger(); }
}  // namespace

RetryOrchestrator::RetryOrchestrator(ConnectionSet& connections_) : connections(connections_) {}

void RetryOrchestrator::StartFile(Clock::time_point now, Clock::duration patience) {
    lastProgress = now;
    // A new policy for each file, so counts and waits of the one before do not carry over.
    policy = std::make_unique<ReconnectPolicy>(patience);
    policy->Start(now);
}

// Leaves `trickling` as it is: that state outlasts an attempt and ends with TrickleOver, while
// `trickled` tells of this attempt alone.
void RetryOrchestrator::BeginAttempt() {
    lastFailure = ReconnectPolicy::Attempt();
    lastFailureCode = CURLE_OK;
    failed = false;
    trickled = false;
    failureTransient = false;
}

void RetryOrchestrator::BytesArrived(Clock::time_point now) {
    // Bytes of a run that trickles are no progress.
    if (trickling) return;
    lastProgress = now;
    if (policy) policy->BytesArrived(lastProgress);
}

void RetryOrchestrator::Parked(Clock::duration heldFor) {
    if (heldFor <= Clock::duration::zero()) return;
    // Moves the mark by the length of the pause, not up to the present, so silence from before it
    // still counts: 40 s of silence and a pause of 300 s leave 40 s.
    lastProgress += heldFor;
    if (policy) policy->BytesArrived(lastProgress);
}

ReconnectPolicy::Verdict RetryOrchestrator::ConnectionFailed(DownloadItem& item, Connection& connection, CURLcode result,
                                                             SourceSelector* busySource) {
    // Source, range and count are taken now, before the connection is dropped below. The count
    // still includes the failed connection, hence the 1 taken off.
    const unsigned source = connection.source;
    const SegmentPlan::Segment range = connections.Plan().At(connection.id);
    const int others = static_cast<int>(connections.CountOf(item)) - 1;
    const long status = CURLer::GetResponseCode(connection.handle.get());
    ReconnectPolicy::Attempt attempt;
    // A status that is no error is passed as 0, which leaves the class to libcurl's result.
    attempt.failure = ReconnectPolicy::ClassOf(result, CURLer::IsErrorStatus(status) ? status : 0);
    if (attempt.failure == ReconnectPolicy::Failure::Transient) failureTransient = true;
    // A range starts with pos equal to start, so any difference is what this transfer fetched.
    attempt.bytesArrived = range.pos > range.start;
    attempt.httpStatus = CURLer::IsErrorStatus(status) ? status : 0;
    if (const char* value = CURLer::HeaderOf(connection.handle.get(), "Retry-After"))
        attempt.retryAfter = ReconnectPolicy::ParseRetryAfter(value, std::time(nullptr));
    attempt.othersRunning = others;
    connections.GiveBack(connection);
    connections.Drop(connection, false);
    // The policy is not asked here, or the same failure would be counted twice, once now and once
    // in AttemptFailed. A hopeless one goes on to the policy even as the last, since no later
    // attempt can help.
    if (others == 0 && attempt.failure != ReconnectPolicy::Failure::Hopeless) {
        // The attempt ends with it: judged once it is over.
        lastFailure = attempt;
        lastFailureCode = result;
        failed = true;
        return ReconnectPolicy::Verdict();
    }
    // With others running the answer is RetryNow, LowerConnections or, for a hopeless failure,
    // GiveUp; a plain Wait needs the last connection.
    const ReconnectPolicy::Verdict verdict = policy->Failed(attempt, Clock::now());
    if (busySource && verdict.action != ReconnectPolicy::Action::GiveUp) {
        // The source takes fewer for the server's wait; where another one
        // has room, the range goes there at once and the file's other
        // connections are not held back.
        const auto now = Clock::now();
        // The source is lowered in any case. If no source has room after that, the switch below
        // lowers the file's connections as well.
        Log()->WarnLog(wxString::FromUTF8(busySource->Lower(source, verdict.wait, now)));
        if (busySource->CanTakeMore(now)) {
            if (!item.IsComplete()) connections.AddConnection(item);
            return verdict;
        }
    }
    switch (verdict.action) {
        // Does not return, so control cannot fall into the next case.
        case ReconnectPolicy::Action::GiveUp: GiveUp(item, verdict, result);
        case ReconnectPolicy::Action::RetryNow:
            // One that worked and then dropped is replaced.
            if (!item.IsComplete() && static_cast<int>(connections.CountOf(item)) < connections.Scaler()->Allowed())
                connections.AddConnection(item);
            break;
        case ReconnectPolicy::Action::Wait:
        case ReconnectPolicy::Action::LowerConnections: {
            // Never below 1, so the file keeps a connection. If one of four is refused, three
            // still run and three becomes the ceiling.
            const int most = std::max(1, verdict.connections > 0 ? verdict.connections : others);
            connections.LowerCeiling(most, verdict.wait);
            // Rounded up, so that a wait of 1.2 s is logged as 2 and not as 1.
            Log()->WarnLog(wxString::Format("Server takes %d connections for now, more in %lld seconds : %s", most,
                                            static_cast<long long>(
                                                std::chrono::ceil<std::chrono::seconds>(verdict.wait).count()),
                                            item.GetUrl()));
            break;
        }
    }
    return verdict;
}

ReconnectPolicy::Verdict RetryOrchestrator::AttemptFailed(bool newBytes, Clock::time_point now) {
    ReconnectPolicy::Attempt attempt = lastFailure;
    // The attempt ended without a failed last connection on record. It counts as an Error with
    // status 0, which GiveUp later reports as unexpected_error, having no status to name.
    if (!failed) attempt.failure = ReconnectPolicy::Failure::Error;
    // Whatever the answer was, a network that is gone makes it a wait.
    if (failureTransient) attempt.failure = ReconnectPolicy::Failure::Transient;
    // Replaces the value ConnectionFailed stored for one range with what the whole attempt
    // brought. Bytes of a trickling attempt are left out, or they would restart the patience.
    attempt.bytesArrived = newBytes && !trickled;
    attempt.othersRunning = 0;
    return policy->Failed(attempt, now);
}

void RetryOrchestrator::GiveUp(const DownloadItem& item, const ReconnectPolicy::Verdict& verdict) const {
    // Fits a verdict from AttemptFailed. ConnectionFailed passes its own result instead, because a
    // hopeless failure is not stored in lastFailureCode.
    GiveUp(item, verdict, lastFailureCode);
}

void RetryOrchestrator::GiveUp(const DownloadItem& item, const ReconnectPolicy::Verdict& verdict, int curlCode) const {
    switch (verdict.cause) {
        case ReconnectPolicy::Cause::HttpStatus:
            if (verdict.httpStatus > 0) throw RunFailure{"E_HTTP_STATUS", wxString::Format("%ld", verdict.httpStatus)};
            throw unexpected_error();
        case ReconnectPolicy::Cause::Hopeless: {
            const auto code = static_cast<CURLcode>(curlCode);
            if (code == CURLE_TOO_MANY_REDIRECTS || code == CURLE_UNSUPPORTED_PROTOCOL) {
                // The server's own address book: asking again walks the same way.
                Log()->ErrorLog(wxString::Format("Redirects of http accessor lead nowhere : %s, url : %s",
                                                 wxString::FromUTF8(CURLer::ReasonOf(code)), item.GetUrl()));
                throw RunFailure{"E_REDIRECT", CURLer::ServerOf(item.GetUrl())};
            }
            Log()->ErrorLog(wxString::Format("Transfer of http accessor cannot succeed : %s, url : %s",
                                             wxString::FromUTF8(CURLer::ReasonOf(code)), item.GetUrl()));
            throw RunFailure{"E_UNEXPECTED", CURLer::ReasonOf(code)};
        }
        case ReconnectPolicy::Cause::ServerUnreachable:
        case ReconnectPolicy::Cause::None: break;
    }
    // Reached when the patience ran out; the seconds logged run from the last progress, pauses
    // left out.
    Log()->ErrorLog(wxString::Format(
        "No progress for %lld seconds, giving up : %s",
        static_cast<long long>(std::chrono::duration_cast<std::chrono::seconds>(Clock::now() - lastProgress).count()),
        item.GetUrl()));
    throw RunFailure{"E_SERVER_UNREACHABLE", CURLer::ServerOf(item.GetUrl())};
}
