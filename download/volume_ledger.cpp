/*
 * Maps each entry to the volumes its bytes lie in, and from that tells which entries can be
 * extracted and which volumes can go. The volumes count as one run of bytes, and an entry reaches
 * from its header to the next one. Each volume keeps a count of unfinished entries touching it,
 * which Done lowers and Deletable looks for at zero. SetEntries must come before Done, and nothing
 * here locks.
 */
#include "download/volume_ledger.h"

#include <algorithm>
#include <numeric>

VolumeLedger::VolumeLedger(std::vector<uint64_t> volumeSizes)
    : sizes(std::move(volumeSizes)),
      starts(sizes.size(), 0),
      arrived(sizes.size(), false),
      deleted(sizes.size(), false),
      needs(sizes.size(), 0) {
    uint64_t at = 0;
    for (size_t v = 0; v < sizes.size(); ++v) {
        starts[v] = at;
        at += sizes[v];
    }
}

size_t VolumeLedger::VolumeOf(uint64_t offset) const {
    if (starts.empty()) return 0;
    // With starts 0, 100 and 200, offset 100 gives volume 1. An offset past the end falls in the
    // last volume.
    const auto after = std::upper_bound(starts.begin(), starts.end(), offset);
    return static_cast<size_t>(after - starts.begin()) - 1;
}

void VolumeLedger::SetEntries(const std::vector<uint64_t>& headers, uint64_t directoryStart) {
    spans.assign(headers.size(), Span{});
    std::fill(needs.begin(), needs.end(), 0);
    left = headers.size();
    cursor = 0;
    if (sizes.empty()) return;
    // The next header after each one, whatever order the directory lists
    // them in.
    std::vector<uint64_t> sorted(headers);
    // The directory bounds the last entry, which has no header after it.
    sorted.push_back(directoryStart);
    std::sort(sorted.begin(), sorted.end());
    for (size_t i = 0; i < headers.size(); ++i) {
        const auto next = std::upper_bound(sorted.begin(), sorted.end(), headers[i]);
        const uint64_t end = next == sorted.end() ? starts.back() + sizes.back() : *next;
        Span& span = spans[i];
        span.first = VolumeOf(headers[i]);
        // The end is exclusive: header 50 with the next at 200 spans volumes 0 and 1, not 2.
        span.last = end > headers[i] ? VolumeOf(end - 1) : span.first;
        for (size_t v = span.first; v <= span.last; ++v) ++needs[v];
    }
}

void VolumeLedger::Arrived(size_t volume) {
    if (volume < arrived.size()) arrived[volume] = true;
}

void VolumeLedger::Done(size_t entry) {
    if (entry >= spans.size() || spans[entry].done) return;
    Span& span = spans[entry];
    span.done = true;
    --left;
    for (size_t v = span.first; v <= span.last; ++v) --needs[v];
    while (cursor < spans.size() && spans[cursor].done) ++cursor;
}

void VolumeLedger::Deleted(size_t volume) {
    if (volume >= deleted.size()) return;
    deleted[volume] = true;
    // What is gone was whole once.
    arrived[volume] = true;
}

std::vector<size_t> VolumeLedger::Ready(size_t most) const {
    std::vector<size_t> ready;
    size_t until = 0;  // the volume where the first one ends
    for (size_t i = cursor; i < spans.size() && ready.size() < most; ++i) {
        const Span& span = spans[i];
        if (span.done) continue;
        // If the first entry ends in volume 1, one starting there still joins, but one starting in
        // volume 2 is left for a later call, so volumes can be freed in between.
        if (!ready.empty() && span.first > until) break;
        if (ready.empty()) until = span.last;
        bool whole = true;
        for (size_t v = span.first; v <= span.last && whole; ++v) whole = arrived[v] && !deleted[v];
        // Stopping instead of skipping keeps the entries in directory order.
        if (!whole) break;
        ready.push_back(i);
    }
    return ready;
}

size_t VolumeLedger::WidestSpan() const {
    size_t widest = 1;
    for (const Span& span : spans)
        if (!span.done) widest = std::max(widest, span.last - span.first + 1);
    return widest;
}

std::vector<size_t> VolumeLedger::Deletable() const {
    std::vector<size_t> volumes;
    // A volume that no entry touches counts as deletable once it has arrived.
    for (size_t v = 0; v < sizes.size(); ++v)
        if (arrived[v] && !deleted[v] && needs[v] == 0) volumes.push_back(v);
    return volumes;
}
