#include "download/slow_connection_judge.h"

#include <algorithm>

namespace {
// Samples of a connection's count are kept this far apart.
constexpr auto kStep = std::chrono::milliseconds(100);
}  // namespace

void SlowConnectionJudge::Opened(int id, Clock::time_point now) {
    Closed(id);
    Flow flow;
    flow.id = id;
    flow.since = flow.lastByte = now;
    flow.samples.push_back(Sample{now, 0});
    flows.push_back(flow);
}

void SlowConnectionJudge::Closed(int id) {
    flows.erase(std::remove_if(flows.begin(), flows.end(), [id](const Flow& flow) { return flow.id == id; }),
                flows.end());
}

void SlowConnectionJudge::Discard(Clock::time_point now) {
    for (Flow& flow : flows) {
        flow.since = flow.lastByte = now;
        flow.samples.assign(1, Sample{now, flow.bytes});
    }
}

void SlowConnectionJudge::Received(int id, uint64_t bytes, Clock::time_point now) {
    for (Flow& flow : flows) {
        if (flow.id != id) continue;
        if (bytes == 0) return;
        flow.bytes += bytes;
        flow.lastByte = now;
        if (now - flow.samples.back().time >= kStep) {
            flow.samples.push_back(Sample{now, flow.bytes});
        } else {
            flow.samples.back().bytes = flow.bytes;
        }
        // One sample at or before the window's start is all the past it needs.
        size_t old = 0;
        while (old + 1 < flow.samples.size() && flow.samples[old + 1].time <= now - kWindow) ++old;
        if (old > 0) flow.samples.erase(flow.samples.begin(), flow.samples.begin() + static_cast<long>(old));
        return;
    }
}

double SlowConnectionJudge::RateOf(const Flow& flow, Clock::time_point now) {
    // The count at the window's start: the last sample at or before it
    // (samples hold the count after their bytes).
    const Clock::time_point start = now - kWindow;
    uint64_t before = 0;
    for (const Sample& sample : flow.samples) {
        if (sample.time > start) break;
        before = sample.bytes;
    }
    const double seconds = std::chrono::duration<double>(kWindow).count();
    return static_cast<double>(flow.bytes - before) / seconds;
}

SlowConnectionJudge::Verdict SlowConnectionJudge::Judge(Clock::time_point now) const {
    Verdict verdict;
    // Only connections open for a whole window are judged, or compared with.
    std::vector<const Flow*> judged;
    std::vector<double> rates;
    for (const Flow& flow : flows) {
        if (now - flow.since < kWindow) continue;
        judged.push_back(&flow);
        rates.push_back(RateOf(flow, now));
    }
    if (judged.empty()) return verdict;
    // Every connection open, judged or not, must trickle for the run to.
    if (judged.size() == flows.size() &&
        std::all_of(rates.begin(), rates.end(), [](double rate) { return rate < kFloor; })) {
        verdict.allTrickle = true;
        return verdict;
    }
    for (size_t i = 0; i < judged.size(); ++i) {
        const Flow& flow = *judged[i];
        if (now - flow.lastByte >= kStall) {
            verdict.handOver.push_back(HandOver{flow.id, Reason::Stalled});
            continue;
        }
        std::vector<double> peers;
        for (size_t j = 0; j < judged.size(); ++j) {
            if (j != i) peers.push_back(rates[j]);
        }
        if (peers.empty()) continue;
        std::nth_element(peers.begin(), peers.begin() + static_cast<long>(peers.size() / 2), peers.end());
        const double median = peers[peers.size() / 2];
        if (rates[i] < kPeerShare * median && median >= kFloor)
            verdict.handOver.push_back(HandOver{flow.id, Reason::FarSlower});
    }
    return verdict;
}
