#pragma once

#include <chrono>
#include <cstdint>
#include <vector>

// Decides how many connections one file runs on, from the bytes each
// connection brought and when. One per file; belongs to one thread; the
// caller supplies the time and never gets called back.
//
// Feed it: Opened(id) when a connection of the file is started, Received(id,
// n) for every block written (libcurl's write callback is fine: a block's
// arrival time is what tells bursts apart), Closed(id) when one ends for any
// reason, Discard() when a pause or the speed limit held the transfers (what
// was measured then says nothing about the link; while the speed limit
// holds them, Discard every round and nothing is judged). SetCeiling(n)
// after the server refused one more (ReconnectPolicy's LowerConnections),
// SetCeiling(0) when its wait is over. Ask Decide(now) every loop round; it
// answers a value:
//   Add n    open n more connections now and call Opened for each (it asks
//            again each round until they are there; Declined() when fewer
//            could be opened, e.g. no range left worth splitting);
//   Measure  keep going, a judgement is under way;
//   Hold     keep going, the count is right for now.
// Reason says why, for the log (Describe). Meant for files worth splitting;
// a small file stays on its one connection without asking.
//
// The rule: the rate of a set of connections is taken over a window that
// lasts until it is sure: at least kMinWindow of a steady flow, or, where a
// connection's bytes come in bursts (a per-answer cap that sends twice a
// second, a distant sender's flights), from one burst's start to a later
// one's, so that windows never alias with the bursts; never over kMaxWindow.
// While the rate is still climbing (a distant connection in slow start), the
// count is not judged. After connections were added, they count as useful
// when they brought at least half of what one connection brought before;
// when the connections there before kept their rate too (a cap per answer),
// the rest up to the limit follow at once, else the count doubles. When the
// new ones brought nothing (one connection already fills the path), the count
// holds; the judgement is tried again later by adding one more (kProbeWaits,
// each failure waiting longer, kMostFailedProbes times). One connection that
// alone brings kOpenLinkRate holds the file to itself. A connection lost is
// replaced: the count that was reached stays wanted.
//
// Invariants: it never asks for more than min(limit, ceiling) connections in
// all; it never judges a window in which a connection had not answered yet.
class ConnectionScaler {
public:
    using Clock = std::chrono::steady_clock;

    enum class Step { Measure, Add, Hold };
    enum class Reason {
        Measuring,     // a window is open
        Ramping,       // the flow still speeds up: not judged yet
        Gaining,       // the last connections added throughput
        CapPerAnswer,  // each connection is held to the same rate: all at once
        Replacing,     // a connection was lost; the count reached stays wanted
        Probing,       // one more, to see whether the path has room again
        PathFull,      // the last connections added nothing
        OpenLink,      // one connection brings all there is
        AtLimit,       // the connection limit or the server's ceiling
    };
    struct Decision {
        Step step = Step::Measure;
        int add = 0;  // connections to open; 0 unless step is Add
        Reason reason = Reason::Measuring;
    };

    // What one connection alone must bring to keep the file to itself.
    static constexpr double kOpenLinkRate = 64.0 * 1024 * 1024;
    static constexpr auto kMinWindow = std::chrono::milliseconds(300);
    static constexpr auto kMaxWindow = std::chrono::milliseconds(2500);
    // A pause in a connection's flow at least this long makes the next byte a
    // burst's start.
    static constexpr auto kGap = std::chrono::milliseconds(100);
    static constexpr auto kFirstProbeWait = std::chrono::seconds(4);
    static constexpr int kMostFailedProbes = 2;

    // limit: the most connections the file may use (at least 1).
    explicit ConnectionScaler(int limit);

    // The most the server takes (after a 429 or 503 on one more); 0 lifts it.
    void SetCeiling(int most);
    void Opened(int id, Clock::time_point now);
    void Received(int id, uint64_t bytes, Clock::time_point now);
    void Closed(int id, Clock::time_point now);
    void Discard(Clock::time_point now);
    // Fewer connections than asked could be opened: the count now is the
    // count wanted.
    void Declined();

    Decision Decide(Clock::time_point now);

    int Count() const { return static_cast<int>(connections.size()); }
    int Allowed() const;
    // For the log: "measuring", "path full"...
    static const char* Describe(Reason reason);

private:
    struct Sample {
        Clock::time_point time;
        uint64_t before;  // the connection's bytes before the block that came then
        bool burstStart;
    };
    struct Flow {
        int id = 0;
        uint64_t bytes = 0;
        bool answered = false;
        Clock::time_point firstByte;
        Clock::time_point lastArrival;
        std::vector<Sample> samples;  // the last kMaxWindow and a little more
    };
    // One connection's figures over a window: its rate, and its rate at the
    // window's beginning and end, which tell a climbing flow.
    struct Rate {
        bool sure = false;
        double rate = 0;
        double early = 0;
        double late = 0;
    };
    struct Window {
        std::vector<int> ids;
        std::vector<Rate> rates;
        double total = 0;
    };

    Flow* Find(int id);
    Rate RateOf(const Flow& flow, Clock::time_point from, Clock::time_point now) const;
    Decision Judge(const Window& window, Clock::time_point now);
    Decision AddUpTo(int wanted, Reason reason);
    void Restart(Clock::time_point now);

    int limit;
    int ceiling = 0;
    int wanted = 1;
    Reason addReason = Reason::Gaining;
    std::vector<Flow> connections;

    // Judgements before one is made: a window opens once every connection
    // has answered, and not before the last change to the set.
    Clock::time_point resetAt;
    bool baselineValid = false;
    Window baseline;
    int rampWindows = 0;

    enum class Phase { Scaling, Settled, OpenLink };
    Phase phase = Phase::Scaling;
    int failedProbes = 0;
    Clock::time_point probeAt;
};
