// How many connections a file runs on, judged on simulated links: capped
// answers that come in bursts, an open loopback link, a distant path that one
// connection fills, a lossy path where each connection is slow, a server that
// takes only a few. The links are simulated in steps of 2 ms with a clock of
// their own; the scaler sees only the bytes and their times.

#include "download/connection_scaler.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <random>
#include <vector>

namespace {

using Clock = ConnectionScaler::Clock;
using Step = ConnectionScaler::Step;

constexpr double kMB = 1000.0 * 1000.0;

struct Link {
    double pathRate = 0;     // bytes/s shared by every connection; 0: no bound
    double answerCap = 0;    // bytes/s per answer; 0: none
    double burstPeriod = 0;  // s: a capped answer's bytes come at once, this often
    double rtt = 0.001;      // s
    double lossRate = 0;     // bytes/s a connection reaches under loss (noisy); 0: none
};

struct SimRun {
    int limit = 8;
    int ceiling = 0;
    double seconds = 10;
    double closeAt = 0;       // one connection ends then (0: never)
    double widensAt = 0;      // from then on the link is `later`
    Link later;
    unsigned seed = 1;
    double fileBytes = 0;     // the file's size; 0: endless

    SimRun Limit(int value) const { SimRun r = *this; r.limit = value; return r; }
    SimRun Ceiling(int value) const { SimRun r = *this; r.ceiling = value; return r; }
    SimRun For(double value) const { SimRun r = *this; r.seconds = value; return r; }
    SimRun CloseAt(double value) const { SimRun r = *this; r.closeAt = value; return r; }
    SimRun File(double bytes) const { SimRun r = *this; r.fileBytes = bytes; return r; }
    SimRun Widens(double value, const Link& link) const {
        SimRun r = *this;
        r.widensAt = value;
        r.later = link;
        return r;
    }
};

struct Outcome {
    int finalCount = 0;
    int mostEver = 0;
    double reachedFinalAt = 0;  // when the final count was first reached
};

struct SimConnection {
    int id;
    double firstByte;
    double pending = 0;
    double nextDelivery;
    double noise = 1;
    double noiseUntil = 0;
    double piece = 0;  // bytes it is to fetch, then it ends; 0: endless
    double got = 0;
};

Outcome Simulate(const Link& first, const SimRun& run) {
    constexpr double kStep = 0.002;
    const Clock::time_point zero{};
    auto at = [&](double t) { return zero + std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(t)); };
    std::mt19937 random(run.seed);
    std::uniform_real_distribution<double> jitter(0.0, 0.02);
    std::uniform_real_distribution<double> wobble(0.5, 1.5);

    ConnectionScaler scaler(run.limit);
    scaler.SetCeiling(run.ceiling);
    std::vector<SimConnection> open;
    int nextId = 1;
    Outcome outcome;
    auto start = [&](double t, const Link& link, uint64_t piece = 0) {
        SimConnection c{nextId++, t + 2 * link.rtt + jitter(random), 0, 0, 1, 0, static_cast<double>(piece), 0};
        c.nextDelivery = c.firstByte;
        scaler.Opened(c.id, at(t));
        open.push_back(c);
    };
    start(0, first);
    bool closed = false;
    int lastCount = 0;
    double delivered = 0;
    for (double t = 0; t < run.seconds; t += kStep) {
        const Link& link = run.widensAt > 0 && t >= run.widensAt ? run.later : first;
        if (run.closeAt > 0 && !closed && t >= run.closeAt && !open.empty()) {
            closed = true;
            scaler.Closed(open.front().id, at(t));
            open.erase(open.begin());
        }
        // What each connection would take now, then the path shared fairly.
        std::vector<double> demand(open.size(), 0);
        std::vector<bool> slowStart(open.size(), false);
        for (size_t i = 0; i < open.size(); ++i) {
            SimConnection& c = open[i];
            if (t < c.firstByte) continue;
            const double ramp = 14600.0 / link.rtt * std::pow(2.0, std::min(40.0, (t - c.firstByte) / link.rtt));
            double limitNow = 1e12;
            if (link.lossRate > 0) {
                if (t >= c.noiseUntil) {
                    c.noise = wobble(random);
                    c.noiseUntil = t + link.rtt;
                }
                limitNow = std::min(limitNow, link.lossRate * c.noise);
            }
            if (link.answerCap > 0) limitNow = std::min(limitNow, link.answerCap);
            demand[i] = std::min(ramp, limitNow);
            slowStart[i] = ramp < limitNow;
        }
        std::vector<double> share = demand;
        if (link.pathRate > 0) {
            double left = link.pathRate;
            std::vector<size_t> waiting;
            for (size_t i = 0; i < open.size(); ++i)
                if (demand[i] > 0) waiting.push_back(i);
            std::sort(waiting.begin(), waiting.end(), [&](size_t a, size_t b) { return demand[a] < demand[b]; });
            for (size_t k = 0; k < waiting.size(); ++k) {
                const double fair = left / static_cast<double>(waiting.size() - k);
                share[waiting[k]] = std::min(demand[waiting[k]], fair);
                left -= share[waiting[k]];
            }
        }
        for (size_t i = 0; i < open.size(); ++i) {
            SimConnection& c = open[i];
            if (t < c.firstByte) continue;
            c.pending += share[i] * kStep;
            // A capped answer comes in bursts; a distant sender in slow start
            // sends a flight per round trip; anything else flows.
            double period = 0;
            if (link.burstPeriod > 0 && link.answerCap > 0) period = link.burstPeriod;
            else if (slowStart[i] && link.rtt >= 0.1) period = link.rtt;
            if (period > 0) {
                if (t + 1e-9 < c.nextDelivery) continue;
                if (link.burstPeriod > 0) c.pending = link.answerCap * period;
                c.nextDelivery += period;
            }
            const auto bytes = static_cast<uint64_t>(c.pending);
            if (bytes == 0) continue;
            c.pending -= static_cast<double>(bytes);
            delivered += static_cast<double>(bytes);
            c.got += static_cast<double>(bytes);
            scaler.Received(c.id, bytes, at(t));
        }
        // A trial's piece of the tail, once fetched, ends its connection.
        for (size_t i = 0; i < open.size();) {
            if (open[i].piece > 0 && open[i].got >= open[i].piece) {
                scaler.Closed(open[i].id, at(t));
                open.erase(open.begin() + static_cast<long>(i));
            } else {
                ++i;
            }
        }
        const ConnectionScaler::Decision decision =
            run.fileBytes > 0 ? scaler.Decide(at(t), static_cast<uint64_t>(std::max(0.0, run.fileBytes - delivered)))
                              : scaler.Decide(at(t));
        if (decision.step == Step::Add) {
            for (int k = 0; k < decision.add; ++k) start(t, link, decision.piece);
        }
        const int count = static_cast<int>(open.size());
        outcome.mostEver = std::max(outcome.mostEver, count);
        if (count != lastCount) {
            lastCount = count;
            outcome.reachedFinalAt = t;
        }
    }
    outcome.finalCount = static_cast<int>(open.size());
    return outcome;
}

Link Capped(double perAnswer, double burst, double rtt) {
    Link link;
    link.answerCap = perAnswer;
    link.burstPeriod = burst;
    link.rtt = rtt;
    return link;
}

TEST(ConnectionScaler, FindsTheRightCountOnRealLinks) {
    Link open;
    open.pathRate = 1000 * kMB;
    open.rtt = 0.0001;
    Link farFull;
    farFull.pathRate = 12.5 * kMB;  // 100 Mbit/s, which one connection fills
    farFull.rtt = 0.15;
    Link lossy;
    lossy.pathRate = 12.5 * kMB;
    lossy.rtt = 0.05;
    lossy.lossRate = 0.35 * kMB;  // what one cubic sender keeps at 1 % loss
    Link shared;
    shared.pathRate = 4 * kMB;
    struct Case {
        const char* name;
        Link link;
        SimRun run;
        int minFinal;
        int maxEver;
        double reachBy;  // simulated seconds; 0: no bound
    } const cases[] = {
        {"capped 4 MB/s per answer, bursts every 0.5 s", Capped(4 * kMB, 0.5, 0.001), SimRun(), 8, 8, 2.0},
        {"capped 4 MB/s per answer, 150 ms away", Capped(4 * kMB, 0, 0.15), SimRun(), 8, 8, 5.0},
        {"open fast link stays on one", open, SimRun(), 1, 1, 0},
        {"150 ms path that one connection fills", farFull, SimRun().For(12), 1, 3, 0},
        {"50 ms with 1 % loss: every connection is slow", lossy, SimRun(), 8, 8, 6.0},
        {"a server that takes 3", Capped(4 * kMB, 0.5, 0.001), SimRun().Ceiling(3), 3, 3, 3.0},
        {"a lost connection is replaced", Capped(4 * kMB, 0.5, 0.001), SimRun().CloseAt(6.0), 8, 8, 0},
        {"a limit of one", Capped(4 * kMB, 0.5, 0.001), SimRun().Limit(1), 1, 1, 0},
        // Each new connection must still have half a second of a
        // connection's rate to fetch: 5 MB at 4 MB/s per answer leave room
        // for two.
        {"a capped file near its end opens no more", Capped(4 * kMB, 0.5, 0.001), SimRun().File(5 * kMB), 1, 2, 0},
        {"a trickle gets no more", Capped(1000, 0, 0.001), SimRun(), 1, 1, 0},
        {"a shared path that later widens is tried again", shared,
         SimRun().For(24).Widens(8.0, Capped(4 * kMB, 0.5, 0.001)), 8, 8, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const Outcome outcome = Simulate(c.link, c.run);
        EXPECT_GE(outcome.finalCount, c.minFinal);
        EXPECT_LE(outcome.mostEver, c.maxEver);
        if (c.reachBy > 0) {
            EXPECT_LE(outcome.reachedFinalAt, c.reachBy);
        }
    }
}

// The bursts of a capped answer fall anywhere against the windows: no phase
// may leave a file below the limit.
TEST(ConnectionScaler, NoBurstPhaseLeavesACappedFileBehind) {
    for (unsigned seed = 1; seed <= 24; ++seed) {
        SCOPED_TRACE(seed);
        SimRun run;
        run.seed = seed;
        run.seconds = 6;
        const Outcome outcome = Simulate(Capped(4 * kMB, 0.5, 0.001), run);
        EXPECT_EQ(outcome.finalCount, 8);
        EXPECT_LE(outcome.reachedFinalAt, 2.0);
    }
}

TEST(ConnectionScaler, NeverJudgesBeforeEveryConnectionAnswered) {
    const Clock::time_point zero{};
    ConnectionScaler scaler(8);
    scaler.Opened(1, zero);
    // A connection that has not answered: whatever the time, no judgement.
    EXPECT_EQ(scaler.Decide(zero + std::chrono::seconds(5)).step, Step::Measure);
    for (int ms = 0; ms <= 400; ms += 10) scaler.Received(1, 40000, zero + std::chrono::milliseconds(5000 + ms));
    const ConnectionScaler::Decision decision = scaler.Decide(zero + std::chrono::milliseconds(5400));
    EXPECT_EQ(decision.step, Step::Add);
    EXPECT_EQ(decision.add, 1);
    scaler.Opened(2, zero + std::chrono::milliseconds(5400));
    EXPECT_EQ(scaler.Decide(zero + std::chrono::seconds(9)).step, Step::Measure);
    // Fewer could be opened than asked: the scaler takes the count as given.
    ConnectionScaler declined(8);
    declined.Opened(1, zero);
    for (int ms = 0; ms <= 400; ms += 10) declined.Received(1, 40000, zero + std::chrono::milliseconds(ms));
    ASSERT_EQ(declined.Decide(zero + std::chrono::milliseconds(400)).step, Step::Add);
    declined.Declined();
    EXPECT_NE(declined.Decide(zero + std::chrono::milliseconds(410)).step, Step::Add);
}

// One more from a measured count is a trial on the file's tail: its piece
// is what one connection brings in the trial time; when it adds nothing the
// count falls back, and neither its end nor an end before the verdict is
// replaced.
TEST(ConnectionScaler, ATrialTakesThePieceItNeedsAndIsNotReplaced) {
    const Clock::time_point zero{};
    auto ms = [&](int value) { return zero + std::chrono::milliseconds(value); };
    // A steady 4 MB/s on connection 1 (40 kB every 10 ms).
    auto flow = [&](ConnectionScaler& scaler, int id, int from, int to, uint64_t bytes) {
        for (int t = from; t <= to; t += 10) scaler.Received(id, bytes, ms(t));
    };
    struct Case {
        const char* name;
        bool endsBeforeVerdict;
    } const cases[] = {{"it adds nothing", false}, {"it ends before its verdict", true}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ConnectionScaler scaler(8);
        scaler.Opened(1, zero);
        flow(scaler, 1, 0, 400, 40000);
        const ConnectionScaler::Decision trial = scaler.Decide(ms(400));
        ASSERT_EQ(trial.step, Step::Add);
        ASSERT_EQ(trial.add, 1);
        EXPECT_NEAR(static_cast<double>(trial.piece), 4 * kMB * 3, 0.5 * kMB);
        scaler.Opened(2, ms(400));
        if (c.endsBeforeVerdict) {
            flow(scaler, 2, 410, 420, 20000);
            scaler.Closed(2, ms(425));
            EXPECT_EQ(scaler.Decide(ms(430)).step, Step::Measure) << "the trial's end was replaced";
            // Measured afresh, the next trial comes from the new tail.
            flow(scaler, 1, 430, 800, 40000);
            const ConnectionScaler::Decision again = scaler.Decide(ms(800));
            EXPECT_EQ(again.step, Step::Add);
            EXPECT_GT(again.piece, 0u);
            continue;
        }
        // The path is full: both share the 4 MB/s.
        for (int t = 410; t <= 900; t += 10) {
            scaler.Received(1, 20000, ms(t));
            scaler.Received(2, 20000, ms(t));
        }
        const ConnectionScaler::Decision verdict = scaler.Decide(ms(900));
        EXPECT_EQ(verdict.step, Step::Hold);
        EXPECT_EQ(verdict.reason, ConnectionScaler::Reason::PathFull);
        // It runs out its piece, then ends.
        for (int t = 910; t < 1000; t += 10) {
            scaler.Received(1, 20000, ms(t));
            scaler.Received(2, 20000, ms(t));
            EXPECT_NE(scaler.Decide(ms(t)).step, Step::Add);
        }
        scaler.Closed(2, ms(1000));
        for (int t = 1000; t < 3000; t += 10) {
            scaler.Received(1, 40000, ms(t));
            EXPECT_NE(scaler.Decide(ms(t)).step, Step::Add) << "the failed trial was replaced at " << t << " ms";
        }
    }
}

// Near the end, what a new connection would still fetch is weighed against
// what the last one took to answer: far away, the end comes sooner.
TEST(ConnectionScaler, NearTheEndCountsTheAnswersWait) {
    const Clock::time_point zero{};
    auto ms = [&](int value) { return zero + std::chrono::milliseconds(value); };
    struct Case {
        const char* name;
        int answerMillis;
        double left;
        Step step;
    } const cases[] = {
        {"near, room for one more", 1, 5 * kMB, Step::Add},
        {"near, too little left", 1, 3 * kMB, Step::Hold},
        {"300 ms to answer, the same left", 300, 5 * kMB, Step::Hold},
        {"300 ms to answer, room for one more", 300, 10 * kMB, Step::Add},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ConnectionScaler scaler(8);
        scaler.Opened(1, zero);
        // A steady 4 MB/s from the first byte on.
        const int first = c.answerMillis;
        for (int t = first; t <= first + 400; t += 10) scaler.Received(1, 40000, ms(t));
        const ConnectionScaler::Decision decision =
            scaler.Decide(ms(first + 400), static_cast<uint64_t>(c.left));
        EXPECT_EQ(decision.step, c.step);
        if (c.step == Step::Hold) {
            EXPECT_EQ(decision.reason, ConnectionScaler::Reason::NearTheEnd);
        }
    }
}

}  // namespace
