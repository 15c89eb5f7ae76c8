#pragma once

#include "download/block_map.h"
#include "download/block_verifier.h"
#include "download/range_map.h"

#include <wx/string.h>

#include <cstddef>
#include <cstdint>
#include <deque>
#include <optional>
#include <string>

// The block map of one file being fetched and the blocks of it checked so
// far. Writes queue the blocks they make whole (BlockVerifier decides which);
// the download thread takes them one by one outside the transfers'
// callbacks: each is read back from the file and compared with the map. One
// per file with a map; belongs to its DownloadItem, which feeds it every
// write and every byte it stops counting.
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

    bool HasPending() const { return !pending.empty(); }
    // Checks the next queued block by reading it from fd (opened for
    // reading); nothing when none is queued. A block written again while it
    // was checked is queued once more instead of answered.
    std::optional<Result> CheckNext(int fd);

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
};
