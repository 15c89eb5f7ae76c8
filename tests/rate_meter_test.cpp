// The rate the window shows: measured over the meter's window from the
// bytes done, never above the speed limit, and started afresh when the
// transfer starts over.

#include "download/rate_pacer.h"
#include "window/rate_meter.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <functional>

namespace {

using Clock = RateMeter::Clock;
using std::chrono::milliseconds;

// Progress every 200 ms, as the download worker posts it, for `steps`
// steps; bytes(step) is what the step adds.
void Feed(RateMeter& meter, Clock::time_point& now, uint64_t& done, int steps,
          const std::function<uint64_t(int)>& bytes) {
    for (int step = 0; step < steps; ++step) {
        done += bytes(step);
        meter.Add(done, now);
        now += milliseconds(200);
    }
}

TEST(RateMeter, ReadsTheWindowAndNeverTheLimitExceeded) {
    constexpr uint64_t kLimit = 1 << 20;
    // What the pacer lets through in 200 ms at the limit, and the burst of
    // credit it keeps across a pause in the flow (a new file starting).
    const uint64_t perStep = kLimit / 5;
    const uint64_t burst = static_cast<uint64_t>(kLimit * RatePacer::kBurstSeconds);
    struct Case {
        const char* name;
        uint64_t limit;
        std::function<uint64_t(int)> bytes;
        uint64_t reading;  // the transfer's own figure
        uint64_t shown;
    } const cases[] = {
        // Over two seconds: 2.25 MB, which reads 1.1 MB/s unless cut.
        {"a new file's burst at the limit", kLimit,
         [&](int step) { return perStep + (step % 10 == 0 ? burst : 0); }, kLimit + burst, kLimit},
        {"steady at the limit", kLimit, [&](int) { return perStep; }, kLimit, 5 * perStep},
        {"below the limit", kLimit, [](int) { return 100000; }, 900000, 500000},
        {"no limit", 0, [](int) { return 400000; }, 3000000, 2000000},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        RateMeter meter;
        Clock::time_point now{};
        uint64_t done = 0;
        Feed(meter, now, done, 31, c.bytes);
        EXPECT_EQ(meter.Rate(c.limit, c.reading), c.shown);
    }
}

TEST(RateMeter, StartsAfreshWhenTheTransferDoes) {
    RateMeter meter;
    Clock::time_point now{};
    uint64_t done = 0;
    // Until there are two readings the transfer's own figure stands, cut at
    // the limit.
    EXPECT_EQ(meter.Rate(0, 7000), 7000u);
    meter.Add(0, now);
    EXPECT_EQ(meter.Rate(5000, 7000), 5000u);

    // Fast, then slow: after the window only the slow part counts.
    Feed(meter, now, done, 10, [](int) { return 1000000; });
    Feed(meter, now, done, 15, [](int) { return 20000; });
    EXPECT_EQ(meter.Rate(0, 0), 100000u);

    // A file fetched again: fewer bytes than before start a new measure.
    meter.Add(done - 500000, now);
    EXPECT_EQ(meter.Rate(0, 1234), 1234u);

    // A pause: nothing before it counts.
    Feed(meter, now, done, 5, [](int) { return 50000; });
    meter.Reset();
    EXPECT_EQ(meter.Rate(0, 0), 0u);
}

}  // namespace
