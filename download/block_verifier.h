#pragma once

#include "download/range_map.h"

#include <cstddef>
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

// Which blocks of one file are checked against its block map. One per file;
// belongs to the download thread; reads no file and computes no digest.
//
// Feed it Written(start, end, source) for every range any connection wrote.
// It answers the blocks that became whole with that range: each must be
// read back and checked (ReadBlockDigest), then reported Verified or Bad. A
// bad block is forgotten: Bad answers the range to fetch again (alone) and
// the sources that wrote into it, so the one to blame can be dropped. A
// block is handed out once until it is verified, given back as bad, or
// written again: bytes written into a checked block make it a block to
// check again (a rewrite may have changed them), and a check that was under
// way while they came is not taken (Verified answers false: check it once
// more).
//
// ToText / FromText keep the verified blocks in the crash state, so a
// resume neither reads nor fetches them again: FromText, then OnDisk for
// each range the file had, checks only the blocks that were not verified.
class BlockVerifier {
public:
    using Range = RangeMap::Range;
    // Sources are numbered 0 .. kMaxSources - 1 (see SourceSelector).
    static constexpr unsigned kMaxSources = 32;

    struct Refetch {
        Range range;                    // the block's bytes
        std::vector<unsigned> sources;  // the sources that wrote into it
    };

    // blockSize > 0; fileSize may be 0 (no blocks).
    BlockVerifier(uint64_t blockSize, uint64_t fileSize);

    // Bytes [start, end) are on disk, served by `source`; the part past the
    // file's size is ignored. Answers the blocks, in order, to check now.
    std::vector<size_t> Written(uint64_t start, uint64_t end, unsigned source = 0) {
        return Add(start, end, source, true);
    }
    // Bytes [start, end) were on disk when the file was taken up again (its
    // range file or length says so): as Written, but the blocks the crash
    // state names verified stay verified, unread. Answers the blocks to
    // check now: whole, and not verified before.
    std::vector<size_t> OnDisk(uint64_t start, uint64_t end) { return Add(start, end, kMaxSources, false); }
    // Block's bytes matched its digest. False when it was written again
    // while it was checked: it stays handed out, check it once more.
    bool Verified(size_t block);
    // Block's bytes did not match: its bytes no longer count.
    Refetch Bad(size_t block);

    size_t Count() const { return states.size(); }
    Range Span(size_t block) const;
    // The blocks that range [start, end) touches: [first, second).
    std::pair<size_t, size_t> BlocksOf(uint64_t start, uint64_t end) const;
    bool IsVerified(size_t block) const { return block < states.size() && states[block].state == State::Verified; }
    size_t VerifiedCount() const { return verifiedCount; }
    bool AllVerified() const { return verifiedCount == states.size(); }

    // "brambleton-verified 1 block-size=<B> file-size=<S>\n", then one line
    // "<first> <end>\n" per run of verified blocks [first, end), in order.
    std::string ToText() const;
    // Starts over with the blocks text names verified (their bytes count as
    // written) and nothing else. False, with *reason and the verifier left
    // as it was, for text that is not a set of this file's blocks: another
    // block or file size, unreadable numbers, empty, unordered or
    // overlapping runs, runs past the last block, anything after the last
    // line feed.
    bool FromText(const std::string& text, std::string* reason);

private:
    enum class State : uint8_t { Open, Checking, Verified };
    struct Block {
        State state = State::Open;
        bool rewritten = false;  // written again while Checking
        uint32_t sources = 0;    // bit n: source n wrote into it
    };

    // rewrite: the bytes are new, so a verified block is checked again.
    std::vector<size_t> Add(uint64_t start, uint64_t end, unsigned source, bool rewrite);

    uint64_t blockSize;
    uint64_t fileSize;
    std::vector<Block> states;
    RangeMap written;
    size_t verifiedCount = 0;
};
