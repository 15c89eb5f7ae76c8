#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>

// Keeps received bytes at or under a rate. Credit grows with time at the
// rate; a block passes only when the credit covers all of it, so no block
// is let through before its time and a transfer takes at least its size
// divided by the rate. Unused credit is kept for at most kBurstSeconds, so
// a pause in the flow (between files, after a stall) buys only a short
// burst. Belongs to one thread; the caller supplies the time.
class RatePacer {
public:
    using Clock = std::chrono::steady_clock;

    static constexpr double kBurstSeconds = 0.25;

    // 0 lets everything through. A new limit starts with no credit.
    void SetLimit(uint64_t bytesPerSecond, Clock::time_point now);
    uint64_t GetLimit() const { return limit; }

    // True when a block of length bytes may pass now; it is then paid for.
    bool Admit(size_t length, Clock::time_point now);
    // How long until Admit(length) would pass; zero when it would now.
    Clock::duration Delay(size_t length, Clock::time_point now);

private:
    void Refill(size_t length, Clock::time_point now);

    uint64_t limit = 0;
    double credit = 0;
    Clock::time_point stamp;
};
