/*
 * Tracks which bytes of a file are written, which blocks are being checked or verified, and which
 * sources wrote to them. Add records a write and returns the blocks that now need a check, in
 * state Checking; the caller settles them with Verified or Bad. Bad empties a block, so it must be
 * written in full before Add returns it again. The written ranges, the block states and
 * verifiedCount have to change together.
 */
#include "download/block_verifier.h"

#include "download/block_map.h"

#include <algorithm>
#include <sstream>

namespace {
const char kMagic[] = "brambleton-verified 1 ";

std::string Header(uint64_t blockSize, uint64_t fileSize) {
    return std::string(kMagic) + "block-size=" + std::to_string(blockSize) + " file-size=" + std::to_string(fileSize);
}

bool Refuse(std::string* reason, const std::string& why) {
    if (reason) *reason = why;
    return false;
}
}  // namespace

// A block size of 0 becomes 1 to keep the divisions defined. states is sized from the member,
// which therefore has to be initialised before it.
BlockVerifier::BlockVerifier(uint64_t blockSize_, uint64_t fileSize_)
    : blockSize(blockSize_ ? blockSize_ : 1),
      fileSize(fileSize_),
      states(static_cast<size_t>(BlockMap::CountFor(fileSize_, blockSize))) {}

BlockVerifier::Range BlockVerifier::Span(size_t block) const {
    const uint64_t start = static_cast<uint64_t>(block) * blockSize;
    return Range(start, std::min(fileSize, start + blockSize));
}

// Rounds outwards to [first, last): in blocks of 100, bytes 150 to 201 give {1, 3}, as byte 200
// lies in block 2. A range with nothing inside the file gives {0, 0}.
std::pair<size_t, size_t> BlockVerifier::BlocksOf(uint64_t start, uint64_t end) const {
    end = std::min(end, fileSize);
    if (start >= end) return {0, 0};
    return {static_cast<size_t>(start / blockSize), static_cast<size_t>((end - 1) / blockSize + 1)};
}

std::vector<size_t> BlockVerifier::Add(uint64_t start, uint64_t end, unsigned source, bool rewrite) {
    std::vector<size_t> whole;
    const auto [first, last] = BlocksOf(start, end);
    if (first == last) return whole;
    written.Add(start, std::min(end, fileSize));
    // A source number too large for the mask still has its bytes counted, but Bad cannot name it.
    const uint32_t bit = source < kMaxSources ? 1u << source : 0;
    for (size_t i = first; i < last; ++i) {
        Block& block = states[i];
        block.sources |= bit;
        // The check under way may have read the old bytes. The block is not returned a second
        // time; the mark makes Verified turn that check down instead.
        if (block.state == State::Checking) {
            block.rewritten = true;
            continue;
        }
        if (block.state == State::Verified && !rewrite) continue;
        const Range span = Span(i);
        if (!written.Contains(span.first, span.second)) continue;
        if (block.state == State::Verified) --verifiedCount;
        block.state = State::Checking;
        block.rewritten = false;
        whole.push_back(i);
    }
    return whole;
}

bool BlockVerifier::Verified(size_t block) {
    if (block >= states.size() || states[block].state != State::Checking) return false;
    Block& b = states[block];
    // The block stays in Checking with the mark cleared, so the caller has to digest it again; a
    // write during that second read sets the mark anew.
    if (b.rewritten) {
        b.rewritten = false;
        return false;
    }
    b.state = State::Verified;
    ++verifiedCount;
    return true;
}

BlockVerifier::Refetch BlockVerifier::Bad(size_t block) {
    Refetch refetch;
    if (block >= states.size()) return refetch;
    Block& b = states[block];
    if (b.state == State::Verified) --verifiedCount;
    refetch.range = Span(block);
    for (unsigned s = 0; s < kMaxSources; ++s)
        if (b.sources & (1u << s)) refetch.sources.push_back(s);
    // This clears the sources too, so they have to be collected before it.
    b = Block();
    written.Remove(refetch.range.first, refetch.range.second);
    return refetch;
}

std::string BlockVerifier::ToText() const {
    std::string text = Header(blockSize, fileSize) + "\n";
    for (size_t i = 0; i < states.size();) {
        if (states[i].state != State::Verified) {
            ++i;
            continue;
        }
        // Runs are half-open: verified blocks 0, 1, 2 and 5 are written as 0 3 and 5 6.
        size_t end = i;
        while (end < states.size() && states[end].state == State::Verified) ++end;
        text += std::to_string(i) + " " + std::to_string(end) + "\n";
        i = end;
    }
    return text;
}

bool BlockVerifier::FromText(const std::string& text, std::string* reason) {
    if (text.empty() || text.back() != '\n') return Refuse(reason, "not ended by a line feed");
    std::istringstream lines(text);
    std::string line;
    std::getline(lines, line);
    if (line != Header(blockSize, fileSize))
        return Refuse(reason, "line 1 is not \"" + Header(blockSize, fileSize) + "\"");
    std::vector<Range> runs;
    uint64_t previousEnd = 0;
    for (size_t number = 2; std::getline(lines, line); ++number) {
        const std::string where = "line " + std::to_string(number);
        const size_t space = line.find(' ');
        uint64_t first = 0;
        uint64_t end = 0;
        if (space == std::string::npos || !BlockMap::ParseDecimal(line.substr(0, space), first) ||
            !BlockMap::ParseDecimal(line.substr(space + 1), end))
            return Refuse(reason, where + " is not \"<first> <end>\"");
        if (first >= end) return Refuse(reason, where + " is an empty run");
        if (end > states.size()) return Refuse(reason, where + " runs past the " + std::to_string(states.size()) + " blocks");
        // Runs may touch, as in 0 3 then 3 5, but 0 3 then 2 5 is refused, since block 2 would be
        // counted twice.
        if (first < previousEnd) return Refuse(reason, where + " overlaps or precedes the run before it");
        runs.emplace_back(first, end);
        previousEnd = end;
    }
    // Nothing is replaced until every line has been accepted, so a refusal above leaves the
    // present state as it was.
    states.assign(states.size(), Block());
    written.Clear();
    verifiedCount = 0;
    for (const Range& run : runs) {
        for (uint64_t i = run.first; i < run.second; ++i) states[static_cast<size_t>(i)].state = State::Verified;
        verifiedCount += static_cast<size_t>(run.second - run.first);
        written.Add(Span(static_cast<size_t>(run.first)).first, Span(static_cast<size_t>(run.second - 1)).second);
    }
    return true;
}
