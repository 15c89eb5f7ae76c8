#pragma once

#include "download/block_digester.h"
#include "download/block_map.h"
#include "download/block_verifier.h"
#include "download/range_map.h"

#include <wx/string.h>

#include <cstddef>
#include <cstdint>
#include <deque>
#include <optional>
#include <set>
#include <string>
#include <vector>

// The block map of one file being fetched and the blocks of it checked so
// far. Writes queue the blocks they make whole (BlockVerifier decides which);
// the download thread hands them on outside the transfers' callbacks: each
// is read back from the file and digested by a few workers side by side
// (BlockDigester), and the download thread compares the digests with the
// map in the order it handed the blocks on. One per file with a map; belongs to its DownloadItem,
// which feeds it every write and every byte it stops counting.
//
// Its crash state is StatePath: BlockVerifier's text of the verified
// blocks, written only after the file's bytes were synced, so a resume
// takes them as verified without reading them and checks only the rest.
class BlockChecker {
public:
    struct Result {
        size_t block = 0;
        bool good = false;
        // Bad: the block's bytes (no longer counted) and who wrote them.
        BlockVerifier::Refetch refetch;
        // Bad: the digest read ("" when the bytes could not be read, with
        // error saying why).
        std::string digest;
        std::string error;
    };

    BlockChecker(BlockMap map, const wxString& localPath);

    static wxString StatePath(const wxString& localPath) { return localPath + ".verified"; }
    const wxString& GetStatePath() const { return statePath; }

    // Takes up the verified blocks StatePath names, when there is one.
    // False, with *reason and nothing taken up, when it cannot be read or
    // is not a state of this map's blocks.
    bool LoadState(std::string* reason);
    // The counted bytes of the file as it was opened: their whole blocks not
    // verified before are queued.
    void OnDisk(const RangeMap& counted);
    // Bytes [start, end) were written by source.
    void Written(uint64_t start, uint64_t end, unsigned source);
    // Bytes [start, end) no longer count; counted is what still does.
    void Forget(uint64_t start, uint64_t end, const RangeMap& counted);
    // Nothing counts any more (the file starts over).
    void Reset();

    // Blocks queued or being digested.
    bool HasPending() const { return !pending.empty() || !inFlight.empty(); }
    // Hands the queued blocks on to be read from fd (opened for reading)
    // and answers the checks that have finished; with wait, at least one
    // when any is queued or under way (empty: none is). A block written
    // again while it was digested is digested once more instead of answered.
    std::vector<Result> Poll(int fd, bool wait);

    bool AllVerified() const { return verifier.AllVerified(); }
    size_t VerifiedCount() const { return verifier.VerifiedCount(); }
    std::string StateText() const { return verifier.ToText(); }
    const BlockMap& Map() const { return map; }

private:
    void Queue(const std::vector<size_t>& blocks);

    BlockMap map;
    wxString statePath;
    BlockVerifier verifier;
    std::deque<size_t> pending;
    // Handed to the digester and not forgotten since; digests of others
    // (and of an earlier generation) are dropped.
    std::set<size_t> inFlight;
    uint64_t generation = 0;
    // Declared last: its thread ends before the rest goes.
    BlockDigester digester;
};
