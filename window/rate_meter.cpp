#include "window/rate_meter.h"

#include <algorithm>

void RateMeter::Add(uint64_t bytesDone, Clock::time_point now) {
    if (!samples.empty() && (bytesDone < samples.back().bytes || now < samples.back().at)) samples.clear();
    samples.push_back({now, bytesDone});
    // Keep one reading at or before the window's start, so the window is
    // covered whole once it has been running that long.
    while (samples.size() > 2 && samples[1].at <= now - kWindow) samples.pop_front();
}

void RateMeter::Reset() { samples.clear(); }

uint64_t RateMeter::Rate(uint64_t limit, uint64_t reading) const {
    uint64_t rate = reading;
    if (samples.size() >= 2) {
        const Sample& first = samples.front();
        const Sample& last = samples.back();
        const double seconds = std::chrono::duration<double>(last.at - first.at).count();
        rate = seconds > 0 ? static_cast<uint64_t>(static_cast<double>(last.bytes - first.bytes) / seconds) : reading;
    }
    return limit != 0 ? std::min(rate, limit) : rate;
}
