#pragma once

#include "download/thread.h"

#include <wx/string.h>

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

class Status;
class TimeChecker;
class wxEvtHandler;
class wxCriticalSection;

// Joins split zip volumes (".001", ".002", ...), measures the archives, then
// extracts each one into its own folder and deletes it. Posts Status events
// to the window: 25 at the start, 26 (throttled to 200 ms) while writing, and
// 27 (stopped) or 28 (finished) at the end, all carrying the
// "S_UNCOMPRESSING" text. A failing archive is logged and skipped; only a
// stop ends the run early.
class UncompressThread : public Thread {
public:
    UncompressThread(const std::vector<wxString>& archives, wxEvtHandler* window,
                     UncompressThread** threadRef, wxCriticalSection* lock);
    ~UncompressThread() override;

protected:
    ExitCode Entry() override;

private:
    void Post(int eventId);
    // Appends volumes 2, 3, ... to volume 1 and deletes them, when path is a
    // first volume.
    void JoinVolumes(const wxString& path);
    // Appends all of in to out at outEnd; false on a read or write failure.
    bool AppendVolume(int out, int64_t& outEnd, int in);
    // Sum of the entries' uncompressed sizes; 0 when unreadable.
    uint64_t GetArchiveSize(const wxString& path);
    // Writes the entries next to the archive; never outside its folder.
    void ExtractArchive(const wxString& path);
    // Copies one entry's data into fd; false when the rest of this entry
    // must be abandoned.
    bool CopyEntry(void* zip, int fd, const std::string& entryName);

    UncompressThread** threadRef;
    std::vector<wxString> archives;
    wxEvtHandler* window;
    wxCriticalSection* lock;
    std::shared_ptr<TimeChecker> throttle;
    std::shared_ptr<Status> status;
    // Reused for every read and write of the run.
    std::vector<char> buffer;
};
