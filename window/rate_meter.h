#pragma once

#include <chrono>
#include <cstdint>
#include <deque>

// The transfer rate the window shows, measured from the bytes done over the
// last kWindow rather than taken from one reading: the speed limiter lets a
// short burst through after every pause in the flow (a new file, a stall),
// and a reading taken over that burst is above the limit the person set.
// Over kWindow the bursts even out; what is left of them is cut at the
// limit, so the rate never reads above it.
class RateMeter {
public:
    using Clock = std::chrono::steady_clock;

    static constexpr Clock::duration kWindow = std::chrono::seconds(2);

    // Bytes done so far, as a progress notification reports them. Fewer bytes than
    // before (a file fetched again) starts the measurement anew.
    void Add(uint64_t bytesDone, Clock::time_point now);
    // Forgets every reading: after a pause or a reconnect the bytes before
    // it say nothing about the rate now.
    void Reset();
    // Bytes per second over the readings in the window; until two readings
    // exist, `reading` (the transfer's own figure). Never above limit when
    // a limit is set (limit 0: none).
    uint64_t Rate(uint64_t limit, uint64_t reading) const;

private:
    struct Sample {
        Clock::time_point at;
        uint64_t bytes;
    };
    std::deque<Sample> samples;
};
