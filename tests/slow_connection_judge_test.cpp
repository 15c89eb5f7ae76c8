// Which connection must hand its range over, on simulated answers: one that
// trickles among fast ones, all that trickle, a stall after some bytes, a
// distant connection's slow start and capped peers in bursts, which must be
// left alone. Steps of 10 ms with a clock of the test's own.

#include "download/slow_connection_judge.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <functional>
#include <map>
#include <set>
#include <utility>
#include <vector>

namespace {

using Clock = SlowConnectionJudge::Clock;
using Reason = SlowConnectionJudge::Reason;

// Seconds of simulated time per step; the tests do not sleep.
constexpr double kStep = 0.01;
constexpr double kMB = 1000.0 * 1000.0;

// Bytes per second a connection brings at `age` seconds after it opened.
using RateAt = std::function<double(double age)>;

// One simulated connection. Its rate is asked by age, counted from opensAt, not by the time of the
// run, so a late connection still begins at the start of its curve.
struct Answer {
    Answer(int id_, double opensAt_, RateAt rate_, double burstPeriod_ = 0, double stopsAfterBytes_ = 0)
        : id(id_), opensAt(opensAt_), rate(std::move(rate_)), burstPeriod(burstPeriod_), stopsAfterBytes(stopsAfterBytes_) {}
    int id;
    double opensAt;
    RateAt rate;
    double burstPeriod;      // its bytes come at once, this often (0: flowing)
    double stopsAfterBytes;  // then nothing more (0: never)
};

RateAt Steady(double rate) {
    return [rate](double) { return rate; };
}
// A distant sender in slow start: doubling every round trip up to `top`.
RateAt SlowStart(double rtt, double top) {
    // Starts at 14600 bytes per round trip. With an rtt of 0.15 s and a top of 3 MB/s that is
    // about 97 KB/s, and the top is reached after some 0.74 s. The cap of 40 on the exponent keeps
    // the power finite at any age.
    return [rtt, top](double age) { return std::min(top, 14600.0 / rtt * std::pow(2.0, std::min(40.0, age / rtt))); };
}

// Holds the first time, in seconds of the run, at which something was judged; trickleAt stays at
// -1 if the verdict never came.
struct Seen {
    std::map<int, double> handedOverAt;
    std::map<int, Reason> reason;
    double trickleAt = -1;
};

// In each step the open answers deliver their bytes first and the judge is asked afterwards, so a
// verdict takes in that step's bytes. A connection handed over is not closed here: it runs on, and
// later verdicts that name it again are ignored.
Seen Simulate(const std::vector<Answer>& answers, double seconds) {
    const Clock::time_point zero{};
    auto at = [&](double t) { return zero + std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(t)); };
    SlowConnectionJudge judge;
    // pending holds bytes produced but not yet delivered, fractions included; sent is the total
    // delivered, against which stopsAfterBytes is measured.
    struct State {
        bool open = false;
        double pending = 0;
        double sent = 0;
        double nextBurst = 0;
    };
    std::vector<State> states(answers.size());
    Seen seen;
    for (double t = 0; t < seconds; t += kStep) {
        for (size_t i = 0; i < answers.size(); ++i) {
            const Answer& answer = answers[i];
            State& state = states[i];
            if (t < answer.opensAt) continue;
            if (!state.open) {
                state.open = true;
                state.nextBurst = answer.opensAt;
                judge.Opened(answer.id, at(t));
            }
            // Fractions must carry over between steps: at 1 byte/s a step adds 0.01, so about a
            // hundred steps pass before one whole byte is delivered.
            state.pending += answer.rate(t - answer.opensAt) * kStep;
            if (answer.burstPeriod > 0) {
                // The small margin absorbs the rounding in t, a sum of many steps of 0.01, which
                // could otherwise put a burst off by one step. Until the burst is due, pending
                // grows: at 4 MB/s and every 0.5 s, one brings about 2 MB.
                if (t + 1e-9 < state.nextBurst) continue;
                state.nextBurst += answer.burstPeriod;
            }
            double bytes = std::floor(state.pending);
            // Once the limit is reached nothing is left to send, so the check below skips the
            // connection. The judge hears no more of it while it still counts as open.
            if (answer.stopsAfterBytes > 0) bytes = std::min(bytes, answer.stopsAfterBytes - state.sent);
            if (bytes <= 0) continue;
            state.pending -= bytes;
            state.sent += bytes;
            judge.Received(answer.id, static_cast<uint64_t>(bytes), at(t));
        }
        const SlowConnectionJudge::Verdict verdict = judge.Judge(at(t));
        if (verdict.allTrickle && seen.trickleAt < 0) seen.trickleAt = t;
        for (const SlowConnectionJudge::HandOver& handOver : verdict.handOver) {
            if (seen.handedOverAt.count(handOver.id)) continue;
            seen.handedOverAt[handOver.id] = t;
            seen.reason[handOver.id] = handOver.reason;
        }
    }
    return seen;
}

TEST(SlowConnectionJudge, FindsTheConnectionThatHoldsTheRunBack) {
    const RateAt fast = Steady(4 * kMB);
    const RateAt oneBytePerSecond = Steady(1);
    // handOverBy and trickleBy are the latest times allowed, counted from the start of the run,
    // and 0 where nothing is expected. The answer that never comes opens at 1 s, so its limit of
    // 11 s leaves it ten seconds.
    struct Case {
        const char* name;
        std::vector<Answer> answers;
        double seconds;
        std::set<int> handedOver;
        double handOverBy;  // seconds
        bool trickle;
        double trickleBy;
    } const cases[] = {
        {"1 byte/s on one answer among fast ones",
         {{1, 0, fast}, {2, 0, fast}, {3, 0, oneBytePerSecond}, {4, 0.2, fast}}, 20, {3}, 6, false, 0},
        {"1 byte/s on every answer", {{1, 0, oneBytePerSecond}, {2, 0, oneBytePerSecond}, {3, 0, oneBytePerSecond}},
         20, {}, 0, true, 6},
        {"1 byte/s on the only answer", {{1, 0, oneBytePerSecond}}, 20, {}, 0, true, 6},
        {"a stall after 1 MB among fast ones", {{1, 0, fast}, {2, 0, fast, 0, 1 * kMB}, {3, 0, fast}}, 30, {2}, 10,
         false, 0},
        {"a stall after 1 MB, alone", {{1, 0, fast, 0, 1 * kMB}}, 30, {}, 0, true, 10},
        {"an answer that never comes, among fast ones", {{1, 0, fast}, {2, 1, Steady(0)}}, 30, {2}, 11, false, 0},
        {"a distant connection's slow start beside fast ones",
         {{1, 0, Steady(3 * kMB)}, {2, 0, Steady(3 * kMB)}, {3, 5, SlowStart(0.15, 3 * kMB)}}, 30, {}, 0, false, 0},
        {"capped equal peers in bursts every 0.5 s",
         {{1, 0, fast, 0.5}, {2, 0.13, fast, 0.5}, {3, 0.29, fast, 0.5}, {4, 0.41, fast, 0.5}}, 30, {}, 0, false, 0},
        {"a slower peer, not far slower", {{1, 0, Steady(1 * kMB)}, {2, 0, Steady(1 * kMB)}, {3, 0, Steady(0.3 * kMB)}},
         30, {}, 0, false, 0},
        {"a slow run above the floor", {{1, 0, Steady(20000)}}, 30, {}, 0, false, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const Seen seen = Simulate(c.answers, c.seconds);
        std::set<int> handed;
        for (const auto& entry : seen.handedOverAt) {
            handed.insert(entry.first);
            EXPECT_LE(entry.second, c.handOverBy) << "connection " << entry.first;
        }
        EXPECT_EQ(handed, c.handedOver);
        EXPECT_EQ(seen.trickleAt >= 0, c.trickle);
        if (c.trickle) {
            EXPECT_LE(seen.trickleAt, c.trickleBy);
        }
    }
}

TEST(SlowConnectionJudge, APauseIsNoSlowness) {
    const Clock::time_point zero{};
    SlowConnectionJudge judge;
    judge.Opened(1, zero);
    judge.Opened(2, zero);
    // 40000 bytes every 10 ms are 4 MB/s on both connections.
    for (int ms = 0; ms <= 5000; ms += 10) {
        judge.Received(1, 40000, zero + std::chrono::milliseconds(ms));
        judge.Received(2, 40000, zero + std::chrono::milliseconds(ms));
    }
    // Nothing for a minute: the transfers were paused. After the resume
    // both flow again and neither is judged.
    const Clock::time_point resumed = zero + std::chrono::seconds(65);
    // Comes at the resume and before any new bytes, so that the empty minute from 5 s to 65 s is
    // not held against either connection.
    judge.Discard(resumed);
    for (int ms = 0; ms <= 5000; ms += 10) {
        judge.Received(1, 40000, resumed + std::chrono::milliseconds(ms));
        judge.Received(2, 40000, resumed + std::chrono::milliseconds(ms));
        const SlowConnectionJudge::Verdict verdict = judge.Judge(resumed + std::chrono::milliseconds(ms));
        EXPECT_FALSE(verdict.allTrickle);
        EXPECT_TRUE(verdict.handOver.empty());
    }
    // A closed connection is no longer judged.
    judge.Closed(2);
    // Connection 1 last received bytes 5 s after the resume, so it has been silent for 15 s. As
    // the only one left it makes the whole run a trickle, with nothing handed over.
    const SlowConnectionJudge::Verdict later = judge.Judge(resumed + std::chrono::seconds(20));
    EXPECT_TRUE(later.allTrickle);
    EXPECT_TRUE(later.handOver.empty());
}

}  // namespace
