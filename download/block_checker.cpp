#include "download/block_checker.h"

#include "download/block_digest.h"

#include <wx/ffile.h>
#include <wx/filename.h>

#include <algorithm>

BlockChecker::BlockChecker(BlockMap map_, const wxString& localPath)
    : map(std::move(map_)), statePath(StatePath(localPath)), verifier(map.BlockSize(), map.FileSize()) {}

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

void BlockChecker::Forget(uint64_t start, uint64_t end, const RangeMap& counted) {
    const auto [first, last] = verifier.BlocksOf(start, end);
    for (size_t block = first; block < last; ++block) {
        verifier.Bad(block);
        pending.erase(std::remove(pending.begin(), pending.end(), block), pending.end());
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
}

std::optional<BlockChecker::Result> BlockChecker::CheckNext(int fd) {
    while (!pending.empty()) {
        Result result;
        result.block = pending.front();
        pending.pop_front();
        const BlockVerifier::Range span = verifier.Span(result.block);
        result.digest = ReadBlockDigest(fd, span.first, span.second - span.first, &result.error);
        if (result.digest == map.Digest(result.block)) {
            if (!verifier.Verified(result.block)) {
                // Written again while it was read: read it once more.
                pending.push_back(result.block);
                continue;
            }
            result.good = true;
            return result;
        }
        result.refetch = verifier.Bad(result.block);
        return result;
    }
    return std::nullopt;
}
