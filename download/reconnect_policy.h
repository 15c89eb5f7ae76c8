#pragma once

#include <chrono>
#include <ctime>
#include <optional>
#include <string>

// What to do after a transfer of one file failed, from the history of its
// attempts. One per file; belongs to one thread; the caller supplies the time.
//
// Feed it: Start(now) when the file begins, BytesArrived(now) whenever any
// connection of the file wrote bytes it did not have (patience is counted
// from the last of these; not while SlowConnectionJudge finds that every
// answer trickles: such bytes are no progress), Failed(attempt, now) for
// each failed transfer (a run that trickles counts as a Transient failure
// without bytes). ClassOf gives the attempt's class from libcurl's result
// and the status, ParseRetryAfter its Retry-After header. It answers a
// Verdict:
//   RetryNow          start the transfer again at once;
//   Wait              wait `wait`, then start it again (a count-down to show);
//   LowerConnections  the server takes no more: set the file's ceiling to
//                     `connections` (the ones still running go on) and try
//                     more again only after `wait`;
//   GiveUp            end the run with `cause` (and `httpStatus` for
//                     HttpStatus, the caller's `detail` for Hopeless).
//
// The rules:
// - An attempt that itself brought bytes starts the counts afresh: a flaky
//   link, not a dead one. A lost connection that had brought bytes is retried
//   at once (replaced, not subtracted).
// - Transient losses wait 1, 2, 4 .. 30 s; when nothing arrived for the
//   patience (10 min unless told) the run gives up naming the server. The
//   last wait ends at the patience: one last try, not a wait past it.
// - 429 and 503 wait the Retry-After when the server gave one, else the
//   growing waits, under the same patience. On an extra connection (others
//   still running) they lower the file's connections instead of stopping it.
//   A connection that never got an answer while others run counts the same.
// - Any other HTTP error (or failure the server answered) gets three attempts
//   without bytes, then gives up with the status; on an extra connection it
//   lowers the connections.
// - What waiting cannot change (a redirect loop, a scheme refused after a
//   redirect, ...) gives up at once.
class ReconnectPolicy {
public:
    using Clock = std::chrono::steady_clock;

    enum class Failure {
        Transient,  // the network or the server went away (no answer, cut)
        Throttled,  // 429 or 503
        Error,      // another HTTP error, or an answer that was refused
        Hopeless,   // waiting cannot change it
    };
    struct Attempt {
        Failure failure = Failure::Transient;
        bool bytesArrived = false;  // this transfer wrote bytes the file lacked
        long httpStatus = 0;
        std::optional<std::chrono::seconds> retryAfter;  // see ParseRetryAfter
        int othersRunning = 0;  // connections of the file still under way
    };
    enum class Action { RetryNow, Wait, LowerConnections, GiveUp };
    enum class Cause { None, ServerUnreachable, HttpStatus, Hopeless };
    struct Verdict {
        Action action = Action::RetryNow;
        Clock::duration wait{};
        int connections = 0;  // LowerConnections: the new ceiling
        Cause cause = Cause::None;
        long httpStatus = 0;
    };

    static constexpr auto kDefaultPatience = std::chrono::minutes(10);
    static constexpr auto kLongestWait = std::chrono::seconds(30);
    // A Retry-After longer than this is taken as this.
    static constexpr auto kLongestRetryAfter = std::chrono::minutes(10);
    static constexpr int kAttempts = 3;

    explicit ReconnectPolicy(Clock::duration patience = kDefaultPatience);

    void Start(Clock::time_point now);
    void BytesArrived(Clock::time_point now);
    Verdict Failed(const Attempt& attempt, Clock::time_point now);

    // Retry-After as delay-seconds or an HTTP-date (against `now`, the wall
    // clock); nothing for garbage or a negative number; a date already past
    // is 0; huge values are kLongestRetryAfter.
    static std::optional<std::chrono::seconds> ParseRetryAfter(const std::string& value, std::time_t now);
    // The class of a finished transfer from libcurl's result and the status.
    static Failure ClassOf(int curlCode, long httpStatus);

private:
    Verdict WaitOrGiveUp(Clock::duration wanted, Cause cause, long status, Clock::time_point now);
    Clock::duration NextWait();

    Clock::duration patience;
    Clock::time_point lastByte;
    int attempts = 0;  // failed attempts without bytes
    int waits = 0;     // waits since bytes last came
};
