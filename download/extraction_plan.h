#pragma once

#include <minizip/unzip.h>

#include <cstdint>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <vector>

// The jobs into which the entries of one archive (or of one slice of a
// large archive) are cut for the extraction workers, and their order.
//
// Any worker may take any job, so two jobs must never meet on disk. Entries
// meet when they name the same file twice, or when one names a file where
// another needs a folder (a file "data" and an entry "data/x"). Names are
// compared as a case-insensitive, normalising file system compares them
// (FoldName), whatever the target's file system is: "Data/f00" and
// "data/F00" are one file on exFAT, NTFS or an ext4 casefold folder. Every entry
// that meets another goes into one job, in archive order, so that the
// outcome is the one a single worker reaches: the later of two equal names
// wins, and whichever of a file and a folder comes first stands. Names are
// compared by hash; a collision only puts more entries into that one job.
//
// Jobs are numbered big first: those of at least kBig bytes, the largest
// first, so that no big entry is left running alone at the end while the
// other workers idle; then the rest in archive order, which keeps the small
// files of one folder together.
class ExtractionPlan {
public:
    static constexpr uint64_t kBig = 1 << 20;

    // The form in which two names that some file system takes as one file
    // are equal.
    static std::string FoldName(const std::string& name);

    // Adds the next entry, in archive order.
    void Add(const std::string& name, uint64_t size, const unz64_file_pos& position);
    // Cuts the jobs; called once, after the last Add.
    void Close();

    size_t EntryCount() const { return entries.size(); }
    size_t JobCount() const { return jobStarts.empty() ? 0 : jobStarts.size() - 1; }
    // The entries of a job (numbers in the order they were added), in the
    // order they must be extracted.
    std::vector<size_t> JobEntries(size_t job) const;
    const unz64_file_pos& Position(size_t entry) const { return entries[entry].position; }

private:
    struct Item {
        unz64_file_pos position{};
        uint64_t size = 0;
        size_t file = 0;       // hash of the file's path, when it names a file
        bool names = false;    // false for a folder entry or an unsafe name
        size_t folders = 0;    // its folders' hashes start here in folderHashes
        size_t folderCount = 0;
    };

    std::vector<Item> entries;
    // Of every entry, the hashes of the folders on its path, outermost first.
    std::vector<size_t> folderHashes;
    std::unordered_map<size_t, unsigned> fileUses;
    std::unordered_set<size_t> folderPaths;
    // The entries, job after job; job j is order[jobStarts[j], jobStarts[j + 1]).
    std::vector<size_t> order;
    std::vector<size_t> jobStarts;
};
