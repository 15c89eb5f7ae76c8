#pragma once

#include "download/block_checker.h"
#include "download/parallel_sha256.h"
#include "download/range_map.h"
#include "platform/unique_fd.h"

#include <wx/string.h>

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

// One file of a download run: where it comes from, where it goes, its size
// and which of its bytes are on disk. Built by the window, walked by the
// download thread. The counts are written only by the download thread and
// may be read from any thread; everything else but the ranges and the
// output file is fixed at construction. Those are the download thread's
// while it runs.
class DownloadItem {
public:
    // sha256: the digest the whole file must have (64 lower-case hexadecimal
    // digits), or empty when it is not checked. blocks: the digest of its
    // block map (url + ".blocks"), or empty. mirrors: its other sources.
    DownloadItem(const wxString& group, const wxString& id, const wxString& localPath, const wxString& url,
                 uint64_t size, uint64_t downloaded, const wxString& sha256 = wxString(),
                 const wxString& blocks = wxString(), std::vector<wxString> mirrors = {});
    ~DownloadItem();
    DownloadItem(const DownloadItem&) = delete;
    DownloadItem& operator=(const DownloadItem&) = delete;

    const wxString& GetGroup() const { return group; }
    const wxString& GetId() const { return id; }
    const wxString& GetLocalPath() const { return localPath; }
    const wxString& GetUrl() const { return url; }
    uint64_t GetSize() const { return size; }
    uint64_t GetDownloaded() const { return downloaded.load(std::memory_order_relaxed); }
    bool IsComplete() const { return GetDownloaded() >= size; }
    const wxString& GetSha256() const { return sha256; }
    bool IsChecked() const { return !sha256.empty(); }
    const wxString& GetBlocks() const { return blocks; }
    // The sources after url, in the configuration's order (the seed
    // reports keep naming url).
    const std::vector<wxString>& GetMirrors() const { return mirrors; }

    // Opens localPath for writing (created 0666 if missing), closing it
    // first if open. Logs and answers false when it cannot.
    //
    // The bytes that count: when a range file lies beside the file (it was
    // fetched over several connections), the ranges it lists; otherwise the
    // first `downloaded` bytes, with the file's length made to agree (see
    // MatchLengthToCount). The file's whole size is then reserved on the
    // disk where the file system can. A checked item's digest starts from
    // the counted bytes at offset 0; when they cannot be read, the file
    // starts over empty. checkpoint, when given, runs between blocks of that
    // reading (a worker parks or leaves there; whatever it raises passes
    // through, with the file left as it is).
    bool OpenOutput(const std::function<void()>& checkpoint = {});
    bool IsOutputOpen() const { return output.Get() >= 0; }
    // The last OpenOutput found the disk without room for the whole file
    // (logged).
    bool HasNoRoom() const { return noRoom; }
    // Writes the bytes at offset and counts them; answers how many were
    // written (short on a failure, with errno kept; 0 when the file is not
    // open, with errno telling why it could not be opened). A checked item's digest takes them in when they continue the
    // digested bytes; its block checker learns them as source's.
    size_t WriteAt(uint64_t offset, const char* bytes, size_t length, unsigned source = 0);
    // From now on every block of the open file is checked against map: the
    // verified blocks its crash state names are taken as they are (an
    // unreadable state is logged and checks them all again), and the
    // counted blocks not verified are queued for their check.
    void CheckBlocks(BlockMap map);
    // nullptr when the file has no block map in use.
    const BlockChecker* GetBlockChecker() const { return blockChecker.get(); }
    // The checks of blocks that have finished (see BlockChecker::Poll); a
    // bad block's bytes no longer count. With wait, at least one while any
    // is queued or under way.
    std::vector<BlockChecker::Result> TakeCheckedBlocks(bool wait);
    // Bytes counted from offset 0 without a gap: what the resume record
    // keeps. Any thread.
    uint64_t GetPrefix() const { return prefix.load(std::memory_order_relaxed); }
    // The counted ranges (the download thread's).
    const RangeMap& GetRanges() const { return ranges; }
    // Empties the file and the count, for a server that sent the whole file
    // instead of the missing range. False when it cannot.
    bool RestartOutput();
    // Stops counting [start, end): bytes an answer wrote that cannot be
    // trusted. Cut off the file when nothing counted lies past start, so an
    // appended file stays as long as its count. False when it cannot.
    bool ForgetRange(uint64_t start, uint64_t end);
    // The open file's length on disk, -1 when it is not open or unreadable.
    long long GetOutputLength() const;
    // Deletes the file (and its range file) and opens a new, empty one,
    // downloaded 0: for bytes that failed their check. False (logged) when
    // it cannot.
    bool DiscardOutput();
    void CloseOutput();
    // Flushes the open file's bytes to the disk, so a count recorded
    // afterwards survives a power loss. False when it cannot.
    bool SyncOutput();
    // Brings the range file in line with the count (after SyncOutput), and
    // the block checker's state with its verified blocks (deleted once the
    // file is complete and every block verified). A
    // file whose ranges were ever kept keeps them until it is complete, as
    // its length no longer tells its count; start=true begins keeping them
    // (before a second connection writes past the prefix). Without one, a
    // file whose count is its prefix needs none. False (with the reason
    // logged once) when it cannot be written.
    bool SaveRanges(bool start = false);
    bool KeepsRanges() const { return rangeFileKept; }
    // A block state lies beside the file (see SaveRanges).
    bool KeepsBlockState() const { return blockStateKept; }
    // The block state SaveRanges would write names verified blocks, so the
    // file's bytes must be synced first. A whole file with every block
    // verified has its state deleted instead, which claims nothing.
    bool BlockStateClaims() const {
        return blockChecker && blockChecker->VerifiedCount() > 0 && !(IsComplete() && blockChecker->AllVerified());
    }
    // Where the ranges of a file fetched over several connections are kept.
    static wxString RangeFilePath(const wxString& localPath) { return localPath + ".ranges"; }
    // Feeds the digest the counted bytes on disk that follow the digested
    // ones from offset 0. False when they cannot be read.
    bool CatchUpDigest(const std::function<void()>& checkpoint = {});
    // The digest of the counted bytes from offset 0, as HexDigest gives it.
    std::string DigestSoFar();

private:
    void MatchLengthToCount();
    bool SaveRangeFile(bool start);
    bool SaveBlockState();
    // Deletes what saves cut short by a kill left beside the file, once it is whole.
    void RemoveSaveLeftovers();
    // Takes up the range file; false when there is none.
    bool LoadRanges();
    void Reserve();
    // Publishes the counts of `ranges` to other threads.
    void Counted();

    wxString group;
    wxString id;
    wxString localPath;
    wxString url;
    uint64_t size;
    std::atomic<uint64_t> downloaded;
    std::atomic<uint64_t> prefix;
    wxString sha256;
    wxString blocks;
    std::vector<wxString> mirrors;
    RangeMap ranges;
    std::unique_ptr<BlockChecker> blockChecker;
    bool rangeFileKept = false;
    bool blockStateKept = false;
    bool rangeFileFailed = false;
    bool leftoversRemoved = false;
    // The download thread's; digests on a thread of its own.
    ParallelSha256 hasher;
    // How many bytes from offset 0 the digest has taken in.
    uint64_t digested = 0;
    UniqueFd output;
    // Why the last open failed (errno), 0 when it did not.
    int outputError = 0;
    bool noRoom = false;
};

// The window's list of items; the download thread walks it in order.
using DownloadItemList = std::vector<std::shared_ptr<DownloadItem>>;
