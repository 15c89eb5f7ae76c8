#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

// The sources of one file (its first URL, then its mirrors) and which one a
// new range goes to. One per file; belongs to one thread; the caller
// supplies the time and never gets called back. Meant for a file with more
// than one source: with one, ReconnectPolicy alone decides when to try it
// again, as for any file.
//
// Feed it: Opened(s) when a range is started on source s, Closed(s) when
// that transfer ends for any reason, Received(s, n, now) for the bytes each
// brings, Succeeded(s) when a range or a block it served proved good, and
// Drop(s, fault, now) when one failed, stalled, answered with another total
// size or served a bad block. Drop answers the log line (empty when the
// source was resting already). A busy answer (429, 503) on one of several
// ranges a source runs is no fault: TakesFewer says so, and Lower holds the
// source at the ranges it still runs for the server's wait.
//
// The rule: a source rests after a fault, kFirstRest the first time, twice
// as long after each fault that follows without a success in between, up to
// kLongestRest; then it is tried again as if new. Pick gives a new range to
// the source, among those not resting, where one more connection can expect
// the most: its measured rate shared with the ranges it already runs, rate /
// (in flight + 1). A source not measured yet gets one range first, so it is
// measured; ties go to the earlier source (the first URL first). A source
// held at a lower count gets no range beyond it until its wait is over. Rates are
// measured over windows of at least kRateWindow while the source runs
// ranges, and smoothed over windows.
class SourceSelector {
public:
    using Clock = std::chrono::steady_clock;

    enum class Fault {
        Failed,      // the transfer failed or the server refused it
        Stalled,     // it brought nothing, or far too little, for too long
        OtherTotal,  // its answer named another size of the file
        BadBlock,    // a block it alone wrote failed its digest
    };

    // Same bound as BlockVerifier's source numbers.
    static constexpr size_t kMaxSources = 32;
    static constexpr Clock::duration kFirstRest = std::chrono::seconds(5);
    static constexpr Clock::duration kLongestRest = std::chrono::minutes(5);
    static constexpr Clock::duration kRateWindow = std::chrono::seconds(1);

    // urls[0] is the file's first URL; at most kMaxSources are kept.
    explicit SourceSelector(std::vector<std::string> urls);

    size_t Count() const { return sources.size(); }
    const std::string& Url(size_t source) const { return sources[source].url; }

    // The source for a new range; nothing while every source rests.
    std::optional<size_t> Pick(Clock::time_point now);
    // The source for a size query: the first one not resting, else the one
    // that comes back first (any source can answer it).
    size_t ForSizeQuery(Clock::time_point now) const;
    // When the first resting source comes back; nothing when none rests.
    std::optional<Clock::time_point> NextReturn(Clock::time_point now) const;
    bool IsResting(size_t source, Clock::time_point now) const;
    // Bytes per second, 0 when not measured.
    double Rate(size_t source) const { return sources[source].rate; }
    int InFlight(size_t source) const { return sources[source].inFlight; }

    void Opened(size_t source, Clock::time_point now);
    void Closed(size_t source);
    void Received(size_t source, uint64_t bytes, Clock::time_point now);
    void Succeeded(size_t source);
    std::string Drop(size_t source, Fault fault, Clock::time_point now);

    // A range of source was answered with httpStatus, before that range is
    // Closed: true for a busy answer (429, 503) while the source runs other
    // ranges too. Those get through where this one did not: a limit of the
    // source's connections, to be met with Lower, not a fault to Drop it
    // for.
    bool TakesFewer(size_t source, long httpStatus) const;
    // After TakesFewer and the busy range Closed: the source takes no more
    // ranges than it runs now (at least one) until wait has passed; then
    // one more is tried again. Answers the log line.
    std::string Lower(size_t source, Clock::duration wait, Clock::time_point now);
    // Held at its lower count and running that many.
    bool IsFull(size_t source, Clock::time_point now) const;
    // False while every source that is not resting is full: a new range
    // would only be answered busy. (While every source rests, the one back
    // soonest may take one.)
    bool CanTakeMore(Clock::time_point now) const;

    static const char* Describe(Fault fault);

private:
    struct Source {
        std::string url;
        int inFlight = 0;
        double rate = 0;  // bytes per second, smoothed
        bool measured = false;
        uint64_t windowBytes = 0;
        Clock::time_point windowStart{};
        bool windowOpen = false;
        int faults = 0;  // since the last success
        Clock::time_point restUntil{};
        // Until then it takes at most `most` ranges at once (0: no limit).
        int most = 0;
        Clock::time_point mostUntil{};
    };

    // Closes the source's window when it lasted long enough.
    void Roll(Source& source, Clock::time_point now);

    std::vector<Source> sources;
};
