#pragma once

#include "net/curler.h"
#include "download/parallel_sha256.h"

#include <wx/string.h>

#include <atomic>
#include <cstdint>
#include <cstdio>
#include <functional>
#include <memory>
#include <vector>

// One file of a download run: where it comes from, where it goes, its size
// and how much of it is on disk. Built by the window, walked by the download
// thread. `downloaded` is written only by the download thread and may be read
// from any thread; everything else but the handle and the output file is
// fixed at construction. The handle and the output file are the download
// thread's while it runs.
class DownloadItem {
public:
    // sha256: the digest the whole file must have (64 lower-case hexadecimal
    // digits), or empty when it is not checked.
    DownloadItem(const wxString& group, const wxString& id, const wxString& localPath, const wxString& url,
                 uint64_t size, uint64_t downloaded, const wxString& sha256 = wxString());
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

    // Opens localPath for appending (created 0666 if missing), closing it
    // first if open. Logs and answers false when it cannot. For an
    // incomplete item the file's length is then made to agree with
    // `downloaded` (see MatchLengthToCount). A checked item's digest then
    // starts from the bytes already in the file (all of them when it is
    // complete); when they cannot be read, the file starts over empty.
    // checkpoint, when given, runs between blocks of that reading (a worker
    // parks or leaves there; whatever it raises passes through, with the
    // file left as it is).
    bool OpenOutput(const std::function<void()>& checkpoint = {});
    bool IsOutputOpen() const { return output != nullptr; }
    // Appends the bytes; adds and answers how many were written (short on a
    // failure, 0 when the file is not open). A checked item's digest takes
    // in what was written.
    size_t WriteOutput(const char* bytes, size_t length);
    // Empties the file and sets downloaded to 0, for a server that sent the
    // whole file instead of the missing range. False when it cannot.
    bool RestartOutput();
    // Cuts the open file back to length bytes (not above downloaded) and
    // sets downloaded to it. False when it cannot.
    bool CutOutput(uint64_t length);
    // The open file's length on disk, -1 when it is not open or unreadable.
    long long GetOutputLength() const;
    // Deletes the file and opens a new, empty one, downloaded 0: for bytes
    // that failed their check. False (logged) when it cannot.
    bool DiscardOutput();
    void CloseOutput();
    // Flushes the open file's bytes to the disk, so a count recorded
    // afterwards survives a power loss. False when it cannot.
    bool SyncOutput();
    // The digest of the bytes written so far, as HexDigest gives it.
    std::string DigestSoFar() { return hasher.HexDigest(); }

    // Takes the transfer of a new attempt and releases the previous one,
    // which the caller has taken out of its multi handle.
    void SetHandle(CurlEasyPtr value);
    CURL* GetHandle() const { return handle.get(); }
    // Gives up the handle of an ended transfer (out of its multi handle),
    // for the next file to reuse.
    CurlEasyPtr TakeHandle() { return std::move(handle); }

private:
    void MatchLengthToCount();
    // Feeds the first `downloaded` bytes of the file to the digest.
    bool HashBytesOnDisk(const std::function<void()>& checkpoint = {});

    struct FileCloser {
        void operator()(std::FILE* file) const { std::fclose(file); }
    };

    wxString group;
    wxString id;
    wxString localPath;
    wxString url;
    uint64_t size;
    std::atomic<uint64_t> downloaded;
    wxString sha256;
    // The download thread's; digests on a thread of its own.
    ParallelSha256 hasher;
    CurlEasyPtr handle;
    // Unbuffered: libcurl's blocks go straight to the file.
    std::unique_ptr<std::FILE, FileCloser> output;
};

// The window's list of items; the download thread walks it in order.
using DownloadItemList = std::vector<std::shared_ptr<DownloadItem>>;
