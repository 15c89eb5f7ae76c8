/*
 * Answers what to do after a failed transfer from three pieces of state: when bytes last came, how
 * many answered attempts failed without bytes, and how many growing waits were handed out. Start
 * has to run first, since the patience is measured from the time it sets. ClassOf and
 * ParseRetryAfter touch no state and prepare the Attempt that Failed judges. Failed clears the
 * counts if the attempt brought bytes, then branches on its class, taking waits from NextWait and
 * letting WaitOrGiveUp hold them to the patience.
 */
#include "download/reconnect_policy.h"

#include <curl/curl.h>

#include <algorithm>
#include <cctype>

ReconnectPolicy::ReconnectPolicy(Clock::duration patience_) : patience(patience_) {}

void ReconnectPolicy::Start(Clock::time_point now) {
    lastByte = now;
    attempts = 0;
    waits = 0;
}

// Taking the later time means a stale report cannot move the start of the patience backwards.
void ReconnectPolicy::BytesArrived(Clock::time_point now) { lastByte = std::max(lastByte, now); }

ReconnectPolicy::Clock::duration ReconnectPolicy::NextWait() {
    // The exponent stops at 5, so the shift cannot overflow however many waits there were: 1, 2,
    // 4, 8, 16, then 32, which the cap below makes 30. Each call uses up a step, even if the run
    // then gives up.
    const std::chrono::seconds wait(1LL << std::min(waits, 5));
    ++waits;
    return std::min<Clock::duration>(wait, kLongestWait);
}

ReconnectPolicy::Verdict ReconnectPolicy::WaitOrGiveUp(Clock::duration wanted, Cause cause, long status,
                                                       Clock::time_point now) {
    Verdict verdict;
    const Clock::time_point end = lastByte + patience;
    if (now >= end) {
        verdict.action = Action::GiveUp;
        verdict.cause = cause;
        verdict.httpStatus = status;
        return verdict;
    }
    verdict.action = Action::Wait;
    // The check above leaves end - now positive. With a patience of 600 s and 590 s of silence, a
    // wanted wait of 30 s becomes 10 s, and a failure after that finds the patience spent.
    verdict.wait = std::min(wanted, end - now);
    return verdict;
}

ReconnectPolicy::Verdict ReconnectPolicy::Failed(const Attempt& attempt, Clock::time_point now) {
    Verdict verdict;
    // Judged before the counts are touched: bytes that came do not soften a hopeless failure.
    if (attempt.failure == Failure::Hopeless) {
        verdict.action = Action::GiveUp;
        verdict.cause = Cause::Hopeless;
        verdict.httpStatus = attempt.httpStatus;
        return verdict;
    }
    if (attempt.bytesArrived) {
        BytesArrived(now);
        attempts = 0;
        waits = 0;
    }
    const bool extra = attempt.othersRunning > 0;
    switch (attempt.failure) {
        case Failure::Transient:
            // A fresh Verdict means RetryNow with no wait, so returning it untouched restarts the
            // transfer at once.
            if (attempt.bytesArrived) return verdict;  // retry now
            if (extra) {
                // Others get through where this one got nothing: a limit on
                // connections, not a lost network.
                verdict.action = Action::LowerConnections;
                verdict.connections = attempt.othersRunning;
                // An extra connection draws from the same growing waits as the file itself, so its
                // refusals lengthen later waits too.
                verdict.wait = NextWait();
                return verdict;
            }
            return WaitOrGiveUp(NextWait(), Cause::ServerUnreachable, 0, now);
        case Failure::Throttled: {
            // A Retry-After replaces the growing wait without using up a step of it. One of 900 s
            // is cut to 600 s here, and on the last connection the patience may shorten it
            // further.
            const Clock::duration wanted =
                attempt.retryAfter ? Clock::duration(std::min<std::chrono::seconds>(*attempt.retryAfter,
                                                                                     kLongestRetryAfter))
                                   : NextWait();
            if (extra) {
                verdict.action = Action::LowerConnections;
                verdict.connections = attempt.othersRunning;
                verdict.wait = wanted;
                return verdict;
            }
            return WaitOrGiveUp(wanted, Cause::HttpStatus, attempt.httpStatus, now);
        }
        case Failure::Error:
            // Tested before the bytes, unlike the Transient case: an extra connection answered
            // with an error lowers the ceiling even if it had brought something.
            if (extra) {
                verdict.action = Action::LowerConnections;
                verdict.connections = attempt.othersRunning;
                verdict.wait = NextWait();
                return verdict;
            }
            if (attempt.bytesArrived) return verdict;
            // The first two failures without bytes are retried at once, the third gives up.
            if (++attempts >= kAttempts) {
                verdict.action = Action::GiveUp;
                verdict.cause = Cause::HttpStatus;
                verdict.httpStatus = attempt.httpStatus;
            }
            return verdict;
        case Failure::Hopeless: break;
    }
    return verdict;
}

std::optional<std::chrono::seconds> ReconnectPolicy::ParseRetryAfter(const std::string& value, std::time_t now) {
    size_t begin = 0;
    size_t end = value.size();
    while (begin < end && std::isspace(static_cast<unsigned char>(value[begin]))) ++begin;
    while (end > begin && std::isspace(static_cast<unsigned char>(value[end - 1]))) --end;
    if (begin == end) return std::nullopt;
    const std::string text = value.substr(begin, end - begin);
    const auto longest = std::chrono::duration_cast<std::chrono::seconds>(kLongestRetryAfter);
    if (std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; })) {
        // Digits only: delay-seconds, of any length.
        long long seconds = 0;
        for (char c : text) {
            seconds = seconds * 10 + (c - '0');
            // Leaving the loop here also keeps a long run of digits from overflowing: "86400"
            // stops at 864, already past 600.
            if (seconds >= longest.count()) return longest;
        }
        return std::chrono::seconds(seconds);
    }
    // An HTTP-date needs a day, a month and a time: letters and digits both.
    const bool letters = std::any_of(text.begin(), text.end(), [](char c) { return std::isalpha(static_cast<unsigned char>(c)); });
    // This turns away values such as "-5" before the date parser could read something into them.
    if (!letters || text.find(':') == std::string::npos) return std::nullopt;
    const time_t when = curl_getdate(text.c_str(), nullptr);
    // curl_getdate answers -1 for text it cannot read as a date.
    if (when == -1) return std::nullopt;
    if (when <= now) return std::chrono::seconds(0);
    const long long seconds = static_cast<long long>(when) - static_cast<long long>(now);
    return std::chrono::seconds(std::min<long long>(seconds, longest.count()));
}

ReconnectPolicy::Failure ReconnectPolicy::ClassOf(int curlCode, long httpStatus) {
    // The status outranks libcurl's result: a 503 whose transfer then timed out is Throttled, not
    // Transient.
    if (httpStatus == 429 || httpStatus == 503) return Failure::Throttled;
    if (httpStatus >= 400) return Failure::Error;
    switch (static_cast<CURLcode>(curlCode)) {
        case CURLE_COULDNT_RESOLVE_HOST:
        case CURLE_COULDNT_CONNECT:
        case CURLE_OPERATION_TIMEDOUT:
        case CURLE_SEND_ERROR:
        case CURLE_RECV_ERROR:
        case CURLE_GOT_NOTHING:
        case CURLE_PARTIAL_FILE: return Failure::Transient;
        // A loop of redirections, or one to a scheme that is not allowed,
        // answers the same however long one waits.
        case CURLE_TOO_MANY_REDIRECTS:
        case CURLE_UNSUPPORTED_PROTOCOL:
        case CURLE_URL_MALFORMAT:
        case CURLE_LOGIN_DENIED:
        case CURLE_REMOTE_ACCESS_DENIED:
        case CURLE_PEER_FAILED_VERIFICATION:
        case CURLE_SSL_CACERT_BADFILE: return Failure::Hopeless;
        // Results not listed, CURLE_OK among them, count against the limited attempts instead of
        // waiting out the patience.
        default: return Failure::Error;
    }
}
