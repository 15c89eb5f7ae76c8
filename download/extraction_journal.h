#pragma once

#include "platform/unique_fd.h"

#include <cstddef>
#include <cstdint>
#include <functional>
#include <set>
#include <string>
#include <vector>

// What an extraction that runs while its archive downloads has done, kept
// beside the archive's first volume so that a kill, a power cut or a stop
// costs nothing done: no entry is extracted twice, no deleted volume is
// fetched again, nothing half-written counts as done.
//
// Text, one record per line, appended:
//
//   brambleton-extraction 1 <identity> <directory>
//                                        the archive it belongs to: what the
//                                        download knows of it, and a digest
//                                        of its directory
//   e <entry>                            the entry was written and checked
//   s                                    the target's file system was synced:
//                                        the entries named before it are on disk
//   v <volume>                           the volume is deleted, or about to be
//
// An entry line is appended as soon as its file is closed, without a sync;
// before a volume goes, the file system is synced, then "s" and the "v"
// lines are, so that no volume is deleted while an entry it held could
// still be lost. Entries after the last "s" may be lost with a power cut:
// they are to be checked against what is on disk before they count. A cut
// last line is dropped; a journal of another archive starts over.
class ExtractionJournal {
public:
    static std::string PathFor(const std::string& firstVolume) { return firstVolume + ".journal"; }

    // Reads what is kept at `path` for the archive of `identity` and
    // `directory` and opens it for appending (created when missing). False,
    // with `problem`, when it cannot be written. A journal of another
    // archive starts over; Changed() tells when it was one of the same
    // identity whose directory differs.
    // Of the entries named after the last "s", those `stillGood` confirms
    // (their files on disk are whole) count and stay named; the others are
    // left out of the file.
    bool Open(const std::string& path, const std::string& identity, const std::string& directory,
              const std::function<bool(size_t)>& stillGood, std::string& problem);
    // The journal was of this identity but another directory, and named
    // volumes deleted: what it extracted cannot be told apart any more.
    bool Changed() const { return changed; }
    // A journal was there that did not belong to this archive.
    bool StartedOver() const { return startedOver; }

    // The volumes named deleted, read before the directory is known (the
    // download passes over them). Empty for a journal of another identity
    // or none.
    static std::set<size_t> DeletedVolumes(const std::string& path, const std::string& identity);

    // Every entry the journal at `path` names, with a sync after it or not.
    static std::set<size_t> AllNamed(const std::string& path);

    // Entries whose lines come before the last "s".
    const std::set<size_t>& Confirmed() const { return confirmed; }
    // Entries named after it when it was opened that were still good: they
    // count, and the next Confirm confirms them.
    const std::vector<size_t>& Unconfirmed() const { return unconfirmed; }
    const std::set<size_t>& Deleted() const { return deleted; }

    // Appends an entry line. False when it cannot be written.
    bool Extracted(size_t entry);
    // Syncs the file system that holds `folder`, then appends "s" and syncs
    // the journal. False when either fails.
    bool Confirm(const std::string& folder);
    // Appends the volume's line and syncs it; call after Confirm and before
    // the deletion.
    bool Deleting(size_t volume);
    // Deletes the journal, once the archive is extracted whole.
    void Remove();

private:
    struct Read {
        bool matches = false;
        std::set<size_t> confirmed;
        std::vector<size_t> unconfirmed;
        std::set<size_t> deleted;
        size_t goodBytes = 0;  // length of the lines read whole
    };
    // header: the first line must be this; with prefixOnly, start with it.
    static Read Parse(const std::string& text, const std::string& header, bool prefixOnly);
    bool Append(const std::string& line, bool sync);

    std::string path;
    UniqueFd fd;
    std::set<size_t> confirmed;
    std::vector<size_t> unconfirmed;
    // Named since the last Confirm.
    std::vector<size_t> pending;
    std::set<size_t> deleted;
    bool changed = false;
    bool startedOver = false;
};
