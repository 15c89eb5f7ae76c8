#pragma once

#include <chrono>
#include <cstdint>
#include <vector>

// Tells which connection holds the run back. Belongs to one thread; the
// caller supplies the time and never gets called back.
//
// Feed it every connection of the run (the current file's and those fetched
// ahead: they are each other's peers): Opened(id) when one starts,
// Received(id, n) for its bytes, Closed(id) when it ends, Discard(now) after
// a pause or while the speed limit holds the transfers (what they did then
// says nothing about the server). Ask Judge(now) every loop round; it
// answers a Verdict:
//   handOver    connections that must give the rest of their range to the
//               others or to a new connection, from where they stopped: one
//               that brought less than kPeerShare of its peers' median over
//               the last kWindow (FarSlower), or nothing at all for kStall
//               (Stalled, also before its first byte);
//   allTrickle  every connection brought less than kFloor over the last
//               kWindow: no connection is better than another, the run as a
//               whole does not move. The caller goes into the reconnect
//               count-down; the bytes of such a run are no progress to its
//               patience. handOver is then empty.
// A connection is judged only once it has been open for kWindow (a new
// connection's slow start is not slowness); the answer repeats until the
// caller closes the connection.
class SlowConnectionJudge {
public:
    using Clock = std::chrono::steady_clock;

    static constexpr auto kWindow = std::chrono::seconds(4);
    static constexpr auto kStall = std::chrono::seconds(6);
    // Below this a connection is far slower than its peers.
    static constexpr double kPeerShare = 0.125;
    // Bytes per second under which a run does not move.
    static constexpr double kFloor = 2048;

    enum class Reason { FarSlower, Stalled };
    struct HandOver {
        int id;
        Reason reason;
    };
    struct Verdict {
        std::vector<HandOver> handOver;
        bool allTrickle = false;
    };

    void Opened(int id, Clock::time_point now);
    void Received(int id, uint64_t bytes, Clock::time_point now);
    void Closed(int id);
    void Discard(Clock::time_point now);

    Verdict Judge(Clock::time_point now) const;

private:
    struct Sample {
        Clock::time_point time;
        uint64_t bytes;  // the connection's bytes up to then
    };
    struct Flow {
        int id = 0;
        Clock::time_point since;     // opened, or the last Discard
        Clock::time_point lastByte;  // or `since` before any
        uint64_t bytes = 0;
        std::vector<Sample> samples;  // one per kStep, the last kWindow and one more
    };
    // Bytes per second over the last kWindow.
    static double RateOf(const Flow& flow, Clock::time_point now);

    std::vector<Flow> flows;
};
