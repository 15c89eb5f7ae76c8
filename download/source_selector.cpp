/*
 * Ranks a file's sources by measured speed and recent faults to answer which one a new range goes
 * to. Opened and Received fill a source's rate window, Roll turns a window that lasted long enough
 * into its rate, and Pick compares the rates. Drop and Lower write deadlines that IsResting and
 * IsFull compare with the caller's time, so rests and lower counts run out without a timer.
 */
#include "download/source_selector.h"

#include <algorithm>
#include <limits>

SourceSelector::SourceSelector(std::vector<std::string> urls) {
    if (urls.size() > kMaxSources) urls.resize(kMaxSources);
    for (std::string& url : urls) {
        Source source;
        source.url = std::move(url);
        sources.push_back(std::move(source));
    }
}

bool SourceSelector::IsResting(size_t source, Clock::time_point now) const {
    // The fault count outlives the rest, so that the next fault rests longer; Succeeded, by
    // clearing the count, also ends a rest early.
    return source < sources.size() && sources[source].faults > 0 && now < sources[source].restUntil;
}

std::optional<size_t> SourceSelector::Pick(Clock::time_point now) {
    double fastest = 0;
    for (Source& source : sources) {
        // Rolling here also reaches a source that went silent: a window without bytes takes a rate
        // of 800 to 400.
        Roll(source, now);
        if (source.measured) fastest = std::max(fastest, source.rate);
    }
    // Nothing measured yet: the ranges are spread evenly.
    if (fastest == 0) fastest = 1;
    std::optional<size_t> best;
    // Below zero, so that a source measured at rate 0 can still be picked.
    double bestScore = -1;
    for (size_t i = 0; i < sources.size(); ++i) {
        if (IsResting(i, now) || IsFull(i, now)) continue;
        const Source& source = sources[i];
        // Unmeasured: one range to measure it first, then taken as good as
        // the best until its window closes.
        double score = std::numeric_limits<double>::infinity();
        // With 900 as the fastest rate, a source at 900 running two ranges scores 300, an idle one
        // at 400 scores 400, and an unmeasured one running one range scores 450.
        if (source.measured || source.inFlight > 0)
            score = (source.measured ? source.rate : fastest) / (source.inFlight + 1);
        if (score > bestScore) {
            best = i;
            bestScore = score;
        }
    }
    return best;
}

size_t SourceSelector::ForSizeQuery(Clock::time_point now) const {
    size_t soonest = 0;
    for (size_t i = 0; i < sources.size(); ++i) {
        if (!IsResting(i, now)) return i;
        // Reached only while every source so far rests, so the deadline at soonest is a current
        // one.
        if (sources[i].restUntil < sources[soonest].restUntil) soonest = i;
    }
    return soonest;
}

std::optional<SourceSelector::Clock::time_point> SourceSelector::NextReturn(Clock::time_point now) const {
    std::optional<Clock::time_point> first;
    for (size_t i = 0; i < sources.size(); ++i)
        if (IsResting(i, now) && (!first || sources[i].restUntil < *first)) first = sources[i].restUntil;
    return first;
}

void SourceSelector::Roll(Source& source, Clock::time_point now) {
    if (!source.windowOpen) return;
    const Clock::duration elapsed = now - source.windowStart;
    if (elapsed < kRateWindow) return;
    const double sample = static_cast<double>(source.windowBytes) / std::chrono::duration<double>(elapsed).count();
    // 3000 bytes in 1.5 s give a sample of 2000; with an old rate of 1000 the new one is 1500.
    source.rate = source.measured ? (source.rate + sample) / 2 : sample;
    source.measured = true;
    source.windowBytes = 0;
    source.windowStart = now;
    // An idle source's rate stays as it was measured while it ran.
    source.windowOpen = source.inFlight > 0;
}

void SourceSelector::Opened(size_t source, Clock::time_point now) {
    if (source >= sources.size()) return;
    Source& s = sources[source];
    // A further range joins the open window: the rate is the source's total over its ranges, which
    // Pick then shares out.
    if (!s.windowOpen) {
        s.windowOpen = true;
        s.windowStart = now;
        s.windowBytes = 0;
    }
    ++s.inFlight;
}

void SourceSelector::Closed(size_t source) {
    if (source < sources.size() && sources[source].inFlight > 0) --sources[source].inFlight;
}

void SourceSelector::Received(size_t source, uint64_t bytes, Clock::time_point now) {
    if (source >= sources.size()) return;
    Source& s = sources[source];
    if (!s.windowOpen) {
        s.windowOpen = true;
        s.windowStart = now;
    }
    // Bytes that arrive now were on their way since the last call: they
    // belong to the window that ends now.
    s.windowBytes += bytes;
    Roll(s, now);
}

void SourceSelector::Succeeded(size_t source) {
    if (source < sources.size()) sources[source].faults = 0;
}

std::string SourceSelector::Drop(size_t source, Fault fault, Clock::time_point now) {
    // Ranges of one source that fail together count as one fault: the first starts the rest, the
    // others end here.
    if (source >= sources.size() || IsResting(source, now)) return std::string();
    Source& s = sources[source];
    Clock::duration rest = kFirstRest;
    // Faults in a row rest 5, 10, 20, 40, 80, 160 and then 300 s; stopping at the limit keeps a
    // long run of faults from overflowing the duration.
    for (int i = 0; i < s.faults && rest < kLongestRest; ++i) rest *= 2;
    rest = std::min(rest, kLongestRest);
    ++s.faults;
    s.restUntil = now + rest;
    s.most = 0;
    // Back as if new: measured again when it returns.
    s.measured = false;
    s.rate = 0;
    s.windowOpen = false;
    s.windowBytes = 0;
    const long long seconds = std::chrono::duration_cast<std::chrono::seconds>(rest).count();
    return "Source left for " + std::to_string(seconds) + " s (" + Describe(fault) + ") : " + s.url;
}

bool SourceSelector::TakesFewer(size_t source, long httpStatus) const {
    return source < sources.size() && (httpStatus == 429 || httpStatus == 503) && sources[source].inFlight > 1;
}

std::string SourceSelector::Lower(size_t source, Clock::duration wait, Clock::time_point now) {
    if (source >= sources.size()) return std::string();
    Source& s = sources[source];
    // At least 1, because 0 stands for no limit.
    s.most = std::max(1, s.inFlight);
    s.mostUntil = now + wait;
    const long long seconds = std::chrono::ceil<std::chrono::seconds>(wait).count();
    return "Source takes " + std::to_string(s.most) + " connections for now, more in " + std::to_string(seconds) +
           " s : " + s.url;
}

bool SourceSelector::IsFull(size_t source, Clock::time_point now) const {
    if (source >= sources.size()) return false;
    const Source& s = sources[source];
    return s.most > 0 && now < s.mostUntil && s.inFlight >= s.most;
}

bool SourceSelector::CanTakeMore(Clock::time_point now) const {
    bool anyAwake = false;
    for (size_t i = 0; i < sources.size(); ++i) {
        if (IsResting(i, now)) continue;
        if (!IsFull(i, now)) return true;
        anyAwake = true;
    }
    // True when every source rests, and also when there are none.
    return !anyAwake;
}

const char* SourceSelector::Describe(Fault fault) {
    switch (fault) {
        case Fault::Failed: return "its transfer failed";
        case Fault::Stalled: return "it stalled";
        case Fault::OtherTotal: return "it answered another file size";
        case Fault::BadBlock: return "it served a bad block";
    }
    return "";
}
