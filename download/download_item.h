#pragma once

#include "download/curler.h"

#include <wx/string.h>

#include <atomic>
#include <cstdint>
#include <cstdio>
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
    DownloadItem(const wxString& group, const wxString& id, const wxString& localPath, const wxString& url,
                 uint64_t size, uint64_t downloaded);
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

    // Opens localPath for appending (created 0666 if missing), closing it
    // first if open. Logs and answers false when it cannot. For an
    // incomplete item the file's length is then made to agree with
    // `downloaded` (see MatchLengthToCount).
    bool OpenOutput();
    bool IsOutputOpen() const { return output != nullptr; }
    // Appends the bytes; adds and answers how many were written (short on a
    // failure, 0 when the file is not open).
    size_t WriteOutput(const char* bytes, size_t length);
    // Empties the file and sets downloaded to 0, for a server that sent the
    // whole file instead of the missing range. False when it cannot.
    bool RestartOutput();
    void CloseOutput();

    // Takes the transfer of a new attempt and releases the previous one,
    // which the caller has taken out of its multi handle.
    void SetHandle(CurlEasyPtr value);
    CURL* GetHandle() const { return handle.get(); }
    // Gives up the handle of an ended transfer (out of its multi handle),
    // for the next file to reuse.
    CurlEasyPtr TakeHandle() { return std::move(handle); }

private:
    void MatchLengthToCount();

    struct FileCloser {
        void operator()(std::FILE* file) const { std::fclose(file); }
    };

    wxString group;
    wxString id;
    wxString localPath;
    wxString url;
    uint64_t size;
    std::atomic<uint64_t> downloaded;
    CurlEasyPtr handle;
    // Unbuffered: libcurl's blocks go straight to the file.
    std::unique_ptr<std::FILE, FileCloser> output;
};

// The window's list of items; the download thread walks it in order.
using DownloadItemList = std::vector<std::shared_ptr<DownloadItem>>;
