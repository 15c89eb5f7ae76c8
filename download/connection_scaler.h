#pragma once

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <limits>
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
// While the rate is still climbing (a distant connection in slow start), a
// count is not judged until it is clear, with one exception: the first
// connection gets its trial at once, against the rate it has reached, and
// that trial is read only by a cap's sign below (else it runs out its piece
// unjudged, and the next trial waits for its end). From a measured count,
// one more is a trial: it takes only the file's tail (Decision::piece), so
// the connections there run on undisturbed whatever the verdict. Added
// connections count as useful when they brought at least half of what one
// connection brought before; when the connections there before kept their
// rate and the new ones brought as much (a cap per answer), the rest up to
// the limit follow at once, climbing or not; else a gain doubles the count.
// When the new ones brought nothing (one connection already fills the path),
// the count falls back to what it was (a trial that ends is not replaced);
// the judgement is tried again later by adding one more (kFirstProbeWait,
// each failure waiting longer, kMostFailedProbes times). A trial that ends
// before its verdict is tried again from the new tail. One connection that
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
        NearTheEnd,    // too little left for a new connection to be worth it
        Trickle,       // the flow is too slow for more connections to mend
    };
    struct Decision {
        Step step = Step::Measure;
        int add = 0;  // connections to open; 0 unless step is Add
        Reason reason = Reason::Measuring;
        // For a trial (one more, to see whether it adds anything): the bytes
        // it should take off the file's tail, what one connection brings in
        // kTrialTime; 0 for an even split.
        uint64_t piece = 0;
    };

    // What one connection alone must bring to keep the file to itself.
    static constexpr double kOpenLinkRate = 64.0 * 1024 * 1024;
    static constexpr auto kMinWindow = std::chrono::milliseconds(300);
    static constexpr auto kMaxWindow = std::chrono::milliseconds(2500);
    // A pause in a connection's flow at least this long makes the next byte a
    // burst's start.
    static constexpr auto kGap = std::chrono::milliseconds(100);
    static constexpr auto kFirstProbeWait = std::chrono::seconds(4);
    // A trial's piece lasts about this long at one connection's rate: long
    // enough for a verdict, short enough that a trial that adds nothing
    // costs the connection it came from no more than its last stretch.
    static constexpr auto kTrialTime = std::chrono::seconds(3);
    static constexpr auto kLeastWorth = std::chrono::milliseconds(500);
    // Below this per connection the server does not serve at all: more
    // connections to it are no cure (the caller's slow-connection rules
    // take such a run).
    static constexpr double kLeastRate = 4096;
    static constexpr int kSetupsWorth = 4;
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

    // left: the file's bytes not written yet. A new connection pays its
    // handshake and its slow start: it is opened only when each connection
    // would still have, at one connection's rate, kLeastWorth or
    // kSetupsWorth times what the last one took to answer, whichever is
    // more, to fetch.
    Decision Decide(Clock::time_point now, uint64_t left = std::numeric_limits<uint64_t>::max());

    int Count() const { return static_cast<int>(connections.size()); }
    // The connections wanted now: a connection that ended its range takes
    // another only while there are fewer (a trial's end is not replaced).
    int Wanted() const { return std::min(wanted, Allowed()); }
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
        Clock::time_point opened;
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
    Decision Choose(Clock::time_point now);
    // Cuts an Add down to the connections still worth opening.
    Decision Worth(Decision decision, uint64_t left);
    Decision AddUpTo(int wanted, Reason reason);
    // The added connections were useful: the window is the new baseline.
    void Commit(const Window& window);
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
    // The baseline is a climbing flow's latest rate (see the first trial).
    bool baselineRising = false;
    bool risingTrialTried = false;
    // A trial that went unjudged: the next one waits until these ended.
    std::vector<int> unjudged;
    Window baseline;
    // One connection's rate in the last window judged; 0 before the first.
    double perConnection = 0;
    // From opening to the first byte, for the last connection that answered.
    Clock::duration setup{};
    int rampWindows = 0;

    enum class Phase { Scaling, Settled, OpenLink };
    Phase phase = Phase::Scaling;
    int failedProbes = 0;
    Clock::time_point probeAt;
    // The connections there before the trial under way, 0 when none is.
    int beforeTrial = 0;
};
