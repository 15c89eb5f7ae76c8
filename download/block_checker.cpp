/*
 * Turns byte ranges written to a file into verdicts on its blocks. Ranges go to the verifier, and
 * the blocks it reports whole line up in pending; Poll moves them to the digester, notes them in
 * inFlight and compares finished digests with the map. A match lets the verifier mark the block
 * verified, a mismatch makes it give the block's bytes up. LoadState has to come before OnDisk,
 * because taking up a state replaces what the verifier holds.
 */
#include "download/block_checker.h"

#include <wx/ffile.h>
#include <wx/filename.h>

#include <algorithm>

BlockChecker::BlockChecker(BlockMap map_, const wxString& localPath)
    : map(std::move(map_)), statePath(StatePath(localPath)), verifier(map.BlockSize(), map.FileSize()) {}

// A missing state file is a normal start with no block verified, so it counts as success.
bool BlockChecker::LoadState(std::string* reason) {
    if (!wxFileName::FileExists(statePath)) return true;
    wxString text;
    wxFFile file(statePath, "rb");
    if (!file.IsOpened() || !file.ReadAll(&text, wxConvISO8859_1)) {
        if (reason) *reason = "cannot be read";
        return false;
    }
    return verifier.FromText(text.ToStdString(), reason);
}

void BlockChecker::Queue(const std::vector<size_t>& blocks) {
    for (size_t block : blocks)
        if (std::find(pending.begin(), pending.end(), block) == pending.end()) pending.push_back(block);
}

void BlockChecker::OnDisk(const RangeMap& counted) {
    for (const RangeMap::Range& range : counted.Ranges()) Queue(verifier.OnDisk(range.first, range.second));
}

void BlockChecker::Written(uint64_t start, uint64_t end, unsigned source) {
    Queue(verifier.Written(start, end, source));
}

// Works on whole blocks, since Bad drops everything written in one. With blocks of 100 bytes,
// forgetting 150 to 160 takes back all of block 1; the inner loop then returns 100 to 150 and 160
// to 200 if these still count.
void BlockChecker::Forget(uint64_t start, uint64_t end, const RangeMap& counted) {
    const auto [first, last] = verifier.BlocksOf(start, end);
    for (size_t block = first; block < last; ++block) {
        verifier.Bad(block);
        pending.erase(std::remove(pending.begin(), pending.end(), block), pending.end());
        inFlight.erase(block);
        // What still counts of the block stays written; it is whole again
        // once the forgotten bytes come back.
        const BlockVerifier::Range span = verifier.Span(block);
        for (const RangeMap::Range& range : counted.Ranges()) {
            const uint64_t from = std::max(range.first, span.first);
            const uint64_t to = std::min(range.second, span.second);
            if (from < to) Queue(verifier.OnDisk(from, to));
        }
    }
}

void BlockChecker::Reset() {
    verifier = BlockVerifier(map.BlockSize(), map.FileSize());
    pending.clear();
    inFlight.clear();
    // Jobs already handed to the digester are not recalled; the new number lets Poll drop their
    // digests.
    ++generation;
}

std::vector<BlockChecker::Result> BlockChecker::Poll(int fd, bool wait) {
    // Enough that the digests keep pace with a fast link, as one call may
    // come after many blocks were written; each costs a descriptor.
    constexpr size_t kUnderWay = 64;
    std::vector<Result> results;
    for (;;) {
        while (!pending.empty() && digester.Outstanding() < kUnderWay) {
            const size_t block = pending.front();
            const BlockVerifier::Range span = verifier.Span(block);
            if (!digester.Submit(fd, {block, generation, span.first, span.second - span.first})) {
                // Unreadable: a block that cannot be read is a bad one.
                pending.pop_front();
                Result result;
                result.block = block;
                result.error = "the file cannot be read";
                result.refetch = verifier.Bad(block);
                results.push_back(std::move(result));
                continue;
            }
            pending.pop_front();
            inFlight.insert(block);
        }
        // Waits only while there is nothing to answer; after a first result it just collects what
        // has finished.
        std::optional<BlockDigester::Done> done = digester.Take(wait && results.empty());
        if (!done) return results;
        const size_t block = done->job.block;
        // The generation is compared first, so that a digest from before a Reset does not take the
        // same block's new entry out of inFlight.
        if (done->job.generation != generation || inFlight.erase(block) == 0) continue;  // forgotten since
        Result result;
        result.block = block;
        result.digest = std::move(done->digest);
        result.error = std::move(done->error);
        // A failed read leaves the digest empty, which cannot equal the map's 64 digits, so the
        // block ends as a bad one.
        if (result.digest == map.Digest(block)) {
            if (!verifier.Verified(block)) {
                // Written again while it was read: read it once more.
                pending.push_back(block);
                continue;
            }
            result.good = true;
        } else {
            result.refetch = verifier.Bad(block);
        }
        results.push_back(std::move(result));
    }
}
