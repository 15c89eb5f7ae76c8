#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

// Which entries of an archive being downloaded can be extracted now, and
// which of its volumes are no longer needed, so that extraction runs while
// the later volumes still arrive and a volume goes as soon as it is used up.
//
// An entry's bytes run from its local header to the next entry's header
// (or, for the last, to the directory): that covers its data descriptor
// and the local extra field, whose length the directory does not tell.
// Entries come out in archive order only, so that of two entries that name
// one file the later still wins; a single entry waiting for a volume holds
// back those after it. A plain archive is a single volume.
class VolumeLedger {
public:
    // The volumes' sizes, in order.
    explicit VolumeLedger(std::vector<uint64_t> volumeSizes);

    // The entries in archive order: where each one's local header starts,
    // in the archive's bytes as a whole, and where the directory starts.
    void SetEntries(const std::vector<uint64_t>& headers, uint64_t directoryStart);

    // The volume is whole on disk and checked.
    void Arrived(size_t volume);
    // The entry was written and checked, or left out; also one a journal
    // names as done.
    void Done(size_t entry);
    // The volume was deleted (or a journal says it was).
    void Deleted(size_t volume);

    // Up to `most` entries not done, in archive order, from the first not
    // done on, while each one's bytes all lie in arrived volumes and it
    // starts no later than the volume where the first of them ends: one
    // volume's worth at a time, so that volumes go as the entries come out
    // even when the download is far ahead.
    std::vector<size_t> Ready(size_t most) const;
    // The arrived volumes still on disk that no entry still to be extracted
    // needs, in order.
    std::vector<size_t> Deletable() const;
    // The most volumes that one entry still to be extracted holds bytes in
    // (1 with none left).
    size_t WidestSpan() const;
    bool AllDone() const { return left == 0; }
    bool HasArrived(size_t volume) const { return volume < arrived.size() && arrived[volume]; }
    bool IsDeleted(size_t volume) const { return volume < deleted.size() && deleted[volume]; }
    size_t VolumeCount() const { return sizes.size(); }
    size_t EntryCount() const { return spans.size(); }
    // The volume holding the archive's byte at `offset` (the last one past
    // the end).
    size_t VolumeOf(uint64_t offset) const;

private:
    struct Span {
        size_t first = 0;  // volumes first..last hold the entry's bytes
        size_t last = 0;
        bool done = false;
    };

    std::vector<uint64_t> sizes;
    std::vector<uint64_t> starts;
    std::vector<bool> arrived;
    std::vector<bool> deleted;
    // Of each volume, the entries not done whose bytes lie in it.
    std::vector<size_t> needs;
    std::vector<Span> spans;
    size_t left = 0;
    // No entry before it is still to be extracted.
    size_t cursor = 0;
};
