// What a file does after a failed transfer, from its history of attempts:
// growing waits under a patience counted from the last byte, the server's
// Retry-After, fewer connections where a server takes no more, three tries
// for an HTTP error, and at once where waiting cannot help.

#include "download/reconnect_policy.h"

#include <curl/curl.h>
#include <gtest/gtest.h>

#include <chrono>
#include <optional>
#include <string>
#include <vector>

namespace {

using Policy = ReconnectPolicy;
using Action = Policy::Action;
using Cause = Policy::Cause;
using Failure = Policy::Failure;
using std::chrono::seconds;

// One step of a history and the verdict expected for it. A step with bytesOnly set uses only its
// time, and the fields after it are then never compared.
struct Event {
    // Counted from the Start call and not from the step before, so the steps of a case are listed
    // in rising or equal times.
    double at;  // seconds since the file started
    bool bytesOnly;  // another connection wrote bytes; no failure
    Policy::Attempt attempt;
    Action action;
    // In seconds, compared with the verdict's wait after that is turned into seconds too.
    double wait;
    // How many connections the file should go on with. It is 0 in each verdict that does not lower
    // them.
    int connections;
    Cause cause;
};

// The action, wait, connections and cause given here are fillers, since the loop goes on to the
// next step before it compares them.
Event Bytes(double at) { return Event{at, true, {}, Action::RetryNow, 0, 0, Cause::None}; }

// A transfer broken by the network, with no HTTP status set. The two arguments pick the answer:
// with bytes it is retried at once, with none while others run it lowers the connections, and with
// none and alone it waits.
Policy::Attempt Lost(bool bytes = false, int others = 0) {
    Policy::Attempt attempt;
    attempt.failure = Failure::Transient;
    attempt.bytesArrived = bytes;
    attempt.othersRunning = others;
    return attempt;
}

// An answer that carried an HTTP status. The class of failure is passed in and not worked out from
// the status, so this table tests the history apart from ClassOf.
Policy::Attempt Status(Failure failure, long status, std::optional<long long> retryAfter = std::nullopt,
                       int others = 0) {
    Policy::Attempt attempt;
    attempt.failure = failure;
    attempt.httpStatus = status;
    // Set only when given, so that a missing header stays different from a header of 0 seconds.
    if (retryAfter) attempt.retryAfter = seconds(*retryAfter);
    attempt.othersRunning = others;
    return attempt;
}

// The defaults are expectations as well: a step written without them demands no wait, no
// connection count and no cause.
Event Fail(double at, const Policy::Attempt& attempt, Action action, double wait = 0, int connections = 0,
           Cause cause = Cause::None) {
    return Event{at, false, attempt, action, wait, connections, cause};
}

// Waits double from 1 second up to 30 and are cut at what is left of the patience. With a patience
// of 60, the fourth failure at 58 would wait 8 but gets 60 - 58 = 2, and the failure at 60 gives
// up. Bytes at 50 move that end to 110, so a failure at 109 waits 1 and not 2. When other
// connections run, the verdict's count is the number of those others.
TEST(ReconnectPolicy, AnswersEachAttemptHistory) {
    const Policy::Attempt notFound = Status(Failure::Error, 404);
    const Policy::Attempt unavailable = Status(Failure::Throttled, 503);
    struct Case {
        const char* name;
        // In seconds, like the times of the events.
        double patience;
        std::vector<Event> events;
    } const cases[] = {
        {"a lost network waits longer each time, then gives up naming the server",
         600,
         {Fail(0, Lost(), Action::Wait, 1), Fail(1, Lost(), Action::Wait, 2), Fail(3, Lost(), Action::Wait, 4),
          Fail(7, Lost(), Action::Wait, 8), Fail(15, Lost(), Action::Wait, 16), Fail(31, Lost(), Action::Wait, 30),
          Fail(61, Lost(), Action::Wait, 30), Fail(600, Lost(), Action::GiveUp, 0, 0, Cause::ServerUnreachable)}},
        {"the last wait ends at the patience: one last try, not a wait past it",
         60,
         {Fail(0, Lost(), Action::Wait, 1), Fail(45, Lost(), Action::Wait, 2), Fail(55, Lost(), Action::Wait, 4),
          Fail(58, Lost(), Action::Wait, 2), Fail(60, Lost(), Action::GiveUp, 0, 0, Cause::ServerUnreachable)}},
        {"an attempt that brought bytes starts the waits afresh",
         600,
         {Fail(0, Lost(), Action::Wait, 1), Fail(1, Lost(), Action::Wait, 2), Fail(3, Lost(true), Action::RetryNow),
          Fail(4, Lost(), Action::Wait, 1)}},
        {"patience counts from the last byte of any connection",
         60,
         {Bytes(50), Fail(70, Lost(), Action::Wait, 1), Fail(109, Lost(), Action::Wait, 1),
          Fail(110, Lost(), Action::GiveUp, 0, 0, Cause::ServerUnreachable)}},
        {"503 with Retry-After waits what the server asked",
         600,
         {Fail(0, Status(Failure::Throttled, 503, 7), Action::Wait, 7),
          Fail(7, Status(Failure::Throttled, 503, 7), Action::Wait, 7)}},
        {"429 without Retry-After waits longer each time, and gives up with the status",
         20,
         {Fail(0, Status(Failure::Throttled, 429), Action::Wait, 1), Fail(1, Status(Failure::Throttled, 429), Action::Wait, 2),
          Fail(20, Status(Failure::Throttled, 429), Action::GiveUp, 0, 0, Cause::HttpStatus)}},
        {"a Retry-After past the patience is cut at it",
         60,
         {Fail(30, Status(Failure::Throttled, 503, 600), Action::Wait, 30),
          Fail(60, Status(Failure::Throttled, 503, 600), Action::GiveUp, 0, 0, Cause::HttpStatus)}},
        {"a huge Retry-After is cut to the longest",
         3600, {Fail(0, Status(Failure::Throttled, 503, 1000000), Action::Wait, 600)}},
        {"429 on an extra connection lowers the file's connections, the others go on",
         600,
         {Fail(0, Status(Failure::Throttled, 429, 5, 3), Action::LowerConnections, 5, 3),
          Fail(1, Status(Failure::Throttled, 503, std::nullopt, 2), Action::LowerConnections, 1, 2)}},
        {"an HTTP error gets three attempts, then the status",
         600,
         {Fail(0, notFound, Action::RetryNow), Fail(0, notFound, Action::RetryNow),
          Fail(0, notFound, Action::GiveUp, 0, 0, Cause::HttpStatus)}},
        {"bytes between HTTP errors start the three attempts again",
         600,
         {Fail(0, notFound, Action::RetryNow), Fail(0, notFound, Action::RetryNow), Fail(1, Lost(true), Action::RetryNow),
          Fail(2, notFound, Action::RetryNow), Fail(2, notFound, Action::RetryNow),
          Fail(2, notFound, Action::GiveUp, 0, 0, Cause::HttpStatus)}},
        {"an HTTP error on an extra connection lowers the connections",
         600, {Fail(0, Status(Failure::Error, 403, std::nullopt, 1), Action::LowerConnections, 1, 1)}},
        {"a redirect loop gives up at once",
         600, {Fail(0, Status(Failure::Hopeless, 302), Action::GiveUp, 0, 0, Cause::Hopeless)}},
        {"a dropped connection that brought bytes is replaced at once",
         600, {Fail(5, Lost(true, 3), Action::RetryNow), Fail(6, Lost(true, 3), Action::RetryNow)}},
        {"one that got nothing while others run lowers the connections",
         600, {Fail(5, Lost(false, 3), Action::LowerConnections, 1, 3)}},
        {"throttling and losses share the growing waits",
         600, {Fail(0, unavailable, Action::Wait, 1), Fail(1, Lost(), Action::Wait, 2), Fail(3, unavailable, Action::Wait, 4)}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const Policy::Clock::time_point zero{};
        // Turns seconds held as a double into a time point of the policy's clock. The times are
        // made up, so the test never sleeps.
        auto at = [&](double t) {
            return zero + std::chrono::duration_cast<Policy::Clock::duration>(std::chrono::duration<double>(t));
        };
        // Each case gets its own policy, because the tries and waits counted in one would change
        // the answers in the next.
        Policy policy(std::chrono::duration_cast<Policy::Clock::duration>(std::chrono::duration<double>(c.patience)));
        // Until bytes arrive the patience runs from this time: in the first case the failure at
        // 600 is the one that gives up.
        policy.Start(zero);
        int step = 0;
        for (const Event& event : c.events) {
            // Names the failing step by its index from 0, since several steps of a case can look
            // the same.
            SCOPED_TRACE(step++);
            if (event.bytesOnly) {
                // Reports bytes without a failure, so there is no verdict to compare. Only later
                // steps show the effect.
                policy.BytesArrived(at(event.at));
                continue;
            }
            // The calls must follow the order of the list, as each verdict depends on the attempts
            // before it.
            const Policy::Verdict verdict = policy.Failed(event.attempt, at(event.at));
            EXPECT_EQ(verdict.action, event.action);
            EXPECT_DOUBLE_EQ(std::chrono::duration<double>(verdict.wait).count(), event.wait);
            EXPECT_EQ(verdict.connections, event.connections);
            EXPECT_EQ(verdict.cause, event.cause);
            // The status matters in a verdict only when it is the cause of giving up. It must be
            // that of the last attempt, which the user is then told about.
            if (event.cause == Cause::HttpStatus) {
                EXPECT_EQ(verdict.httpStatus, event.attempt.httpStatus);
            }
        }
    }
}

// The header holds either whole seconds or a date, and a date is measured against now: 08:51:37
// less 08:49:37 gives 120. A date already past gives 0, and both forms are cut at 600. Signs,
// fractions, units and blank text give no value at all, which differs from a wait of 0.
TEST(ReconnectPolicy, ReadsRetryAfter) {
    // Sun, 06 Nov 1994 08:49:37 GMT
    const std::time_t now = 784111777;
    struct Case {
        const char* value;
        // Empty when the text is not a delay, so that the policy falls back on its own growing
        // waits.
        std::optional<long long> seconds;
    } const cases[] = {
        {"120", 120},
        {" 5 ", 5},
        {"0", 0},
        {"599", 599},
        {"600", 600},
        {"99999999999999999999999", 600},
        {"-5", std::nullopt},
        {"1.5", std::nullopt},
        {"5s", std::nullopt},
        {"", std::nullopt},
        {"   ", std::nullopt},
        {"soon", std::nullopt},
        {"Sun, 06 Nov 1994 08:51:37 GMT", 120},
        {"Sunday, 06-Nov-94 08:50:37 GMT", 60},
        {"Sun Nov  6 08:50:07 1994", 30},
        {"Sun, 06 Nov 1994 08:00:00 GMT", 0},
        {"Sun, 06 Nov 2094 08:49:37 GMT", 600},
        {"Sun, 32 Foo 1994 99:99:99 GMT", std::nullopt},
    };
    // The time is passed in with each value, so the dates in the table give the same answer on any
    // day.
    for (const Case& c : cases) {
        // The quotes make the blank and empty values visible in a failure message.
        SCOPED_TRACE(std::string("\"") + c.value + "\"");
        const auto got = Policy::ParseRetryAfter(c.value, now);
        // Stops the test on a difference, because the next lines read both values.
        ASSERT_EQ(got.has_value(), c.seconds.has_value());
        if (got) {
            EXPECT_EQ(got->count(), *c.seconds);
        }
    }
}

// The status and the curl code decide together. A 429 is throttling even when the write was
// refused, while the same write error with a 206 is an error. A cut or timed-out 206 is transient,
// as the server did answer properly, and a redirect that curl will not follow is hopeless whatever
// its 302 says.
TEST(ReconnectPolicy, ClassifiesFinishedTransfers) {
    struct Case {
        const char* name;
        CURLcode code;
        long status;
        Failure failure;
    } const cases[] = {
        {"503", CURLE_OK, 503, Failure::Throttled},
        {"429", CURLE_WRITE_ERROR, 429, Failure::Throttled},
        {"404", CURLE_OK, 404, Failure::Error},
        {"500", CURLE_OK, 500, Failure::Error},
        {"refused connection", CURLE_COULDNT_CONNECT, 0, Failure::Transient},
        {"cut answer", CURLE_PARTIAL_FILE, 206, Failure::Transient},
        {"time-out", CURLE_OPERATION_TIMEDOUT, 206, Failure::Transient},
        {"redirect loop", CURLE_TOO_MANY_REDIRECTS, 302, Failure::Hopeless},
        {"scheme refused after a redirect", CURLE_UNSUPPORTED_PROTOCOL, 302, Failure::Hopeless},
        {"answer refused by the write", CURLE_WRITE_ERROR, 206, Failure::Error},
    };
    // ClassOf is called on the type and needs no policy, so no history can affect the class.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(Policy::ClassOf(c.code, c.status), c.failure);
    }
}

}  // namespace
