/*
 * Keeps a balance of credit in bytes that grows with elapsed time. Admit and Delay both top it up
 * through Refill before judging a block, but only Admit spends it. A limit of 0 bypasses the
 * balance altogether.
 */
#include "download/rate_pacer.h"

#include <algorithm>

void RatePacer::SetLimit(uint64_t bytesPerSecond, Clock::time_point now) {
    limit = bytesPerSecond;
    credit = 0;
    stamp = now;
}

void RatePacer::Refill(size_t length, Clock::time_point now) {
    // A time not past the stamp earns nothing, so no interval is credited twice.
    if (now <= stamp) return;
    const double seconds = std::chrono::duration<double>(now - stamp).count();
    const double rate = static_cast<double>(limit);
    // A block larger than the burst allowance must still be able to pass.
    const double cap = std::max(rate * kBurstSeconds, static_cast<double>(length));
    // The inner max keeps credit already above this block's cap: at limit 1000, a balance of 600
    // stays 600 when a 100-byte block, whose cap is 250, asks.
    credit = std::min(credit + rate * seconds, std::max(cap, credit));
    stamp = now;
}

bool RatePacer::Admit(size_t length, Clock::time_point now) {
    if (limit == 0) return true;
    Refill(length, now);
    const double need = static_cast<double>(length);
    if (credit < need) return false;
    credit -= need;
    return true;
}

RatePacer::Clock::duration RatePacer::Delay(size_t length, Clock::time_point now) {
    if (limit == 0) return Clock::duration::zero();
    Refill(length, now);
    const double missing = static_cast<double>(length) - credit;
    if (missing <= 0) return Clock::duration::zero();
    const double seconds = missing / static_cast<double>(limit);
    // Rounded up, so that waiting the answer always earns enough credit.
    return std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(seconds)) +
           std::chrono::microseconds(1);
}
