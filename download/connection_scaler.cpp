#include "download/connection_scaler.h"

#include <algorithm>

namespace {
using Seconds = std::chrono::duration<double>;

// Samples of a steady flow are kept this far apart; burst starts always.
constexpr auto kSampleStep = std::chrono::milliseconds(10);
// New connections count as useful when each brought this share of what one
// brought before.
constexpr double kUsefulShare = 0.5;
// The rate at a window's end over the rate at its beginning that shows a
// flow still climbing (slow start doubles it every round trip).
constexpr double kRampRatio = 1.5;
// A climb is waited out for this many windows at most.
constexpr int kMostRampWindows = 6;

double PerSecond(uint64_t bytes, ConnectionScaler::Clock::duration span) {
    const double seconds = Seconds(span).count();
    return seconds > 0 ? static_cast<double>(bytes) / seconds : 0;
}
}  // namespace

ConnectionScaler::ConnectionScaler(int limit_) : limit(std::max(1, limit_)) {}

int ConnectionScaler::Allowed() const { return ceiling > 0 ? std::min(limit, ceiling) : limit; }

void ConnectionScaler::SetCeiling(int most) { ceiling = std::max(0, most); }

ConnectionScaler::Flow* ConnectionScaler::Find(int id) {
    for (Flow& flow : connections) {
        if (flow.id == id) return &flow;
    }
    return nullptr;
}

void ConnectionScaler::Restart(Clock::time_point now) { resetAt = now; }

void ConnectionScaler::Opened(int id, Clock::time_point now) {
    if (Find(id)) return;
    Flow flow;
    flow.id = id;
    flow.opened = now;
    connections.push_back(flow);
    Restart(now);
}

void ConnectionScaler::Closed(int id, Clock::time_point now) {
    if (!Find(id)) return;
    connections.erase(
        std::remove_if(connections.begin(), connections.end(), [id](const Flow& flow) { return flow.id == id; }),
        connections.end());
    Restart(now);
    unjudged.erase(std::remove(unjudged.begin(), unjudged.end(), id), unjudged.end());
    if (probeAt == Clock::time_point::max() && unjudged.empty()) probeAt = now;
    if (beforeTrial > 0 && Count() <= beforeTrial) {
        // The trial (or one it was judged against) ended first: no verdict,
        // and nothing to replace; the count there is measured afresh.
        beforeTrial = 0;
        baselineValid = false;
        wanted = std::max(1, Count());
        return;
    }
    addReason = Reason::Replacing;
}

void ConnectionScaler::Discard(Clock::time_point now) { Restart(now); }

void ConnectionScaler::Declined() { wanted = std::max(1, Count()); }

void ConnectionScaler::Received(int id, uint64_t bytes, Clock::time_point now) {
    Flow* flow = Find(id);
    if (!flow || bytes == 0) return;
    const bool burstStart = !flow->answered || now - flow->lastArrival >= kGap;
    if (!flow->answered) {
        flow->answered = true;
        flow->firstByte = now;
        setup = now - flow->opened;
    }
    if (burstStart || flow->samples.empty() || now - flow->samples.back().time >= kSampleStep) {
        flow->samples.push_back(Sample{now, flow->bytes, burstStart});
        // Keep what the longest window may look at.
        const auto horizon = now - kMaxWindow - kMaxWindow;
        size_t old = 0;
        while (old + 1 < flow->samples.size() && flow->samples[old].time < horizon) ++old;
        if (old > 0) flow->samples.erase(flow->samples.begin(), flow->samples.begin() + static_cast<long>(old));
    }
    flow->bytes += bytes;
    flow->lastArrival = now;
}

ConnectionScaler::Rate ConnectionScaler::RateOf(const Flow& flow, Clock::time_point from,
                                                Clock::time_point now) const {
    Rate result;
    std::vector<const Sample*> starts;
    for (const Sample& sample : flow.samples) {
        if (sample.time >= from && sample.burstStart) starts.push_back(&sample);
    }
    const bool quietNow = now - flow.lastArrival >= kGap;
    // Since its last pause (or the window's start) the flow came steadily:
    // that stretch tells its rate once it is long enough.
    const Clock::time_point steadyFrom = starts.empty() ? from : starts.back()->time;
    const bool overdue = now - from >= kMaxWindow;
    if ((!quietNow && now - steadyFrom >= kMinWindow) || (overdue && starts.size() < 2)) {
        const Clock::time_point begin = overdue && quietNow ? from : steadyFrom;
        uint64_t atBegin = flow.bytes;
        bool begun = false;
        const Sample* half = nullptr;
        const auto middle = begin + (now - begin) / 2;
        for (const Sample& sample : flow.samples) {
            if (sample.time < begin) continue;
            if (!begun) atBegin = sample.before;
            begun = true;
            if (sample.time >= middle) {
                half = &sample;
                break;
            }
        }
        result.rate = PerSecond(flow.bytes - atBegin, now - begin);
        result.early = result.late = result.rate;
        if (half && half->time > begin && half->time < now) {
            result.early = PerSecond(half->before - atBegin, half->time - begin);
            result.late = PerSecond(flow.bytes - half->before, now - half->time);
        }
        result.sure = true;
        return result;
    }
    // A flow that comes in bursts: only whole periods, from one burst's start
    // to a later one's, tell its rate.
    if (starts.size() >= 2 && (starts.back()->time - starts.front()->time >= kMinWindow || overdue)) {
        const Sample& a = *starts.front();
        const Sample& b = *starts.back();
        const Sample& c = *starts[starts.size() - 2];
        result.rate = PerSecond(b.before - a.before, b.time - a.time);
        result.early = PerSecond(starts[1]->before - a.before, starts[1]->time - a.time);
        result.late = PerSecond(b.before - c.before, b.time - c.time);
        result.sure = true;
    }
    return result;
}

ConnectionScaler::Decision ConnectionScaler::AddUpTo(int count, Reason reason) {
    wanted = std::min(count, Allowed());
    addReason = reason;
    Decision decision;
    if (wanted <= Count()) {
        decision.step = Step::Hold;
        decision.reason = Reason::AtLimit;
        return decision;
    }
    decision.step = Step::Add;
    decision.add = wanted - Count();
    decision.reason = reason;
    return decision;
}

ConnectionScaler::Decision ConnectionScaler::Worth(Decision decision, uint64_t left) {
    if (decision.step != Step::Add || perConnection <= 0) return decision;
    if (perConnection < kLeastRate) {
        wanted = std::max(1, Count());
        beforeTrial = 0;
        decision.step = Step::Hold;
        decision.add = 0;
        decision.piece = 0;
        decision.reason = Reason::Trickle;
        return decision;
    }
    const double worth = std::max(Seconds(kLeastWorth).count(), kSetupsWorth * Seconds(setup).count());
    const double each = perConnection * worth;
    // In connections, before it is cut to an int: left may be unknown (the
    // largest value) and each tiny.
    const double room = static_cast<double>(left) / each - Count();
    if (room >= decision.add) return decision;
    const int most = std::max(0, static_cast<int>(room));
    wanted = Count() + most;
    beforeTrial = 0;
    decision.add = most;
    if (most == 0) {
        decision.step = Step::Hold;
        decision.reason = Reason::NearTheEnd;
        decision.piece = 0;
    }
    return decision;
}

ConnectionScaler::Decision ConnectionScaler::Decide(Clock::time_point now, uint64_t left) {
    return Worth(Choose(now), left);
}

ConnectionScaler::Decision ConnectionScaler::Choose(Clock::time_point now) {
    Decision decision;
    const int allowed = Allowed();
    wanted = std::min(std::max(wanted, 1), allowed);
    const int count = Count();
    if (count < wanted) {
        decision.step = Step::Add;
        decision.add = wanted - count;
        decision.reason = addReason;
        return decision;
    }
    // More than wanted: opened by the caller (a replacement), or a trial
    // that added nothing and runs out its piece.
    if (count > wanted && phase != Phase::Settled) wanted = std::min(count, allowed);
    if (phase == Phase::OpenLink) {
        decision.step = Step::Hold;
        decision.reason = Reason::OpenLink;
        return decision;
    }
    if (count >= allowed) {
        decision.step = Step::Hold;
        decision.reason = Reason::AtLimit;
        return decision;
    }
    if (phase == Phase::Settled && (failedProbes > kMostFailedProbes || now < probeAt)) {
        decision.step = Step::Hold;
        decision.reason = Reason::PathFull;
        return decision;
    }
    // The window opens when the newest connection answered. The others may
    // count from a burst that came just before it: the answer is what the
    // request waited for, and a capped flow's bursts come only so often.
    Clock::time_point from = resetAt;
    for (const Flow& flow : connections) {
        if (!flow.answered) return decision;
        from = std::max(from, flow.firstByte);
    }
    const Clock::time_point earliest = std::max(resetAt, from - kGap);
    // A window left open long ago (a hold, then a probe) starts afresh.
    if (now - from > kMaxWindow + kMaxWindow) {
        Restart(now);
        return decision;
    }
    Window window;
    for (const Flow& flow : connections) {
        const Rate rate = RateOf(flow, std::max(earliest, flow.firstByte), now);
        if (!rate.sure) return decision;
        window.ids.push_back(flow.id);
        window.rates.push_back(rate);
        window.total += rate.rate;
    }
    Restart(now);
    perConnection = window.total / static_cast<double>(window.ids.size());
    return Judge(window, now);
}

ConnectionScaler::Decision ConnectionScaler::Judge(const Window& window, Clock::time_point now) {
    Decision decision;
    const int count = Count();
    // The connections of the baseline still here, then and now, and how the
    // rates of the old and of the new ones moved inside this window.
    double oldBefore = 0;
    double oldNow = 0;
    int old = 0;
    double early[2] = {0, 0};
    double late[2] = {0, 0};
    for (size_t i = 0; i < window.ids.size(); ++i) {
        bool wasThere = false;
        for (size_t j = 0; baselineValid && j < baseline.ids.size(); ++j) {
            if (baseline.ids[j] != window.ids[i]) continue;
            oldBefore += baseline.rates[j].rate;
            oldNow += window.rates[i].rate;
            ++old;
            wasThere = true;
        }
        early[wasThere ? 0 : 1] += window.rates[i].early;
        late[wasThere ? 0 : 1] += window.rates[i].late;
    }
    const bool oldRamping = late[0] > kRampRatio * early[0];
    const bool newRamping = late[1] > kRampRatio * early[1];
    const bool ramping = (oldRamping || newRamping) && rampWindows < kMostRampWindows;
    if (old == 0 || old >= count) {
        if (ramping && count == 1 && phase == Phase::Scaling && !risingTrialTried &&
            window.rates[0].late < kOpenLinkRate) {
            // A trial on the tail costs little: made at once, against the
            // rate the flow has reached, and read only by a cap's sign.
            risingTrialTried = true;
            baseline = window;
            baseline.total = 0;
            for (Rate& rate : baseline.rates) {
                rate.rate = rate.early = rate.late;
                baseline.total += rate.rate;
            }
            baselineValid = baselineRising = true;
            beforeTrial = count;
            perConnection = baseline.total;
            decision = AddUpTo(count + 1, Reason::Gaining);
            if (decision.step == Step::Add) {
                decision.piece = static_cast<uint64_t>(baseline.total * Seconds(kTrialTime).count());
            }
            return decision;
        }
        if (ramping) {
            // What the flow will reach is not known yet.
            ++rampWindows;
            baselineValid = false;
            decision.reason = Reason::Ramping;
            return decision;
        }
        rampWindows = 0;
        if (count == 1 && window.total >= kOpenLinkRate) {
            phase = Phase::OpenLink;
            decision.step = Step::Hold;
            decision.reason = Reason::OpenLink;
            return decision;
        }
        baseline = window;
        baselineValid = true;
        baselineRising = false;
        beforeTrial = count;
        decision = AddUpTo(count + 1, phase == Phase::Settled ? Reason::Probing : Reason::Gaining);
        if (decision.step == Step::Add) {
            decision.piece = static_cast<uint64_t>(window.total / count * Seconds(kTrialTime).count());
        }
        return decision;
    }
    const int added = count - old;
    const double perBefore = oldBefore / old;
    const double newNow = window.total - oldNow;
    const double share = perBefore > 0 ? (window.total - oldBefore) / (added * perBefore) : 1.0;
    const bool oldKept = oldNow >= 0.8 * oldBefore && oldNow <= 1.25 * oldBefore;
    // The sign of a cap per answer: the old ones kept their rate and the new
    // ones brought as much. Nothing a climb could still change.
    if (oldKept && newNow >= 0.7 * perBefore * added) {
        Commit(window);
        return AddUpTo(Allowed(), Reason::CapPerAnswer);
    }
    if (baselineRising) {
        if (ramping) {
            ++rampWindows;
            decision.reason = Reason::Ramping;
            return decision;
        }
        // No cap, and a climbing flow's rate is no measure of a gain: the
        // trial runs out its piece unjudged; a trial from a settled flow
        // follows once it is through.
        baselineRising = false;
        baselineValid = false;
        rampWindows = 0;
        wanted = std::max(1, old);
        beforeTrial = 0;
        phase = Phase::Settled;
        unjudged.clear();
        for (const int id : window.ids) {
            bool wasThere = false;
            for (const int before : baseline.ids) wasThere = wasThere || before == id;
            if (!wasThere) unjudged.push_back(id);
        }
        probeAt = Clock::time_point::max();
        decision.step = Step::Hold;
        decision.reason = Reason::Ramping;
        return decision;
    }
    // A gain read from old flows still climbing may be their climb alone.
    if (share >= kUsefulShare && !oldRamping) {
        Commit(window);
        return AddUpTo(count * 2, Reason::Gaining);
    }
    if (ramping) {
        // Rates of old ones still climbing are no measure of what the new
        // ones added; new ones still climbing may yet add it.
        ++rampWindows;
        decision.reason = Reason::Ramping;
        return decision;
    }
    rampWindows = 0;
    if (share >= kUsefulShare) {
        Commit(window);
        return AddUpTo(count * 2, Reason::Gaining);
    }
    // Nothing gained: back to the count there was, until a later probe.
    baselineValid = false;
    phase = Phase::Settled;
    wanted = std::max(1, old);
    beforeTrial = 0;
    probeAt = now + kFirstProbeWait * (1 << std::min(failedProbes, 4));
    ++failedProbes;
    decision.step = Step::Hold;
    decision.reason = Reason::PathFull;
    return decision;
}

void ConnectionScaler::Commit(const Window& window) {
    baseline = window;
    baselineRising = false;
    phase = Phase::Scaling;
    failedProbes = 0;
    rampWindows = 0;
    beforeTrial = 0;
}

const char* ConnectionScaler::Describe(Reason reason) {
    switch (reason) {
        case Reason::Measuring: return "measuring";
        case Reason::Ramping: return "rate still rising";
        case Reason::Gaining: return "connections add throughput";
        case Reason::CapPerAnswer: return "capped per answer";
        case Reason::Replacing: return "replacing a lost connection";
        case Reason::Probing: return "probing for room";
        case Reason::PathFull: return "path full";
        case Reason::OpenLink: return "one connection fills the link";
        case Reason::AtLimit: return "at the connection limit";
        case Reason::NearTheEnd: return "near the file's end";
        case Reason::Trickle: return "too slow to be helped";
    }
    return "";
}
