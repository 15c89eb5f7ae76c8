#pragma once

#include <wx/string.h>

#include <cstdint>

// Value record carried by every worker-thread event. Built on the worker,
// copied into the event, read by the window: it has no lock on purpose.
//
// Codes: 0 all downloaded; 1 a file starts; 2 a file continues or the
// download resumes; 3 download progress; 10 paused; 20 one file finished;
// 21 download stopped; 25 extraction starts; 26 extraction progress;
// 27 extraction stopped; 28 extraction finished, every entry written and
// checked; 29 extraction failed; 30 unexpected download failure.
class Status {
public:
    // Posted with the extraction's completion event when an entry, an
    // archive or the free space failed: nothing may be treated as installed.
    // `message` holds the language key of the text to show, like code 30.
    static constexpr int kUncompressFailed = 29;

    Status() = default;
    Status(uint64_t totalSize, uint64_t totalDone, uint64_t speed, uint64_t fileSize,
           uint64_t fileDone, const wxString& fileUrl, const wxString& fileGroup);

    void SetCode(int value) { code = value; }
    void SetMessage(const wxString& value) { message = value; }

    int GetCode() const { return code; }
    uint64_t GetTotalSize() const { return totalSize; }
    uint64_t GetTotalDone() const { return totalDone; }
    uint64_t GetSpeed() const { return speed; }
    uint64_t GetFileSize() const { return fileSize; }
    uint64_t GetFileDone() const { return fileDone; }
    const wxString& GetFileUrl() const { return fileUrl; }
    const wxString& GetFileGroup() const { return fileGroup; }
    const wxString& GetMessage() const { return message; }

    // Whole percent of the job, truncated toward zero; 0 when nothing is known.
    int GetPercent() const;
    // Milliseconds left at the current speed; 0 when unknown or already past the end.
    uint64_t GetRemainingMillis() const;

    // Extraction updates its one status in place.
    void SetTotalSize(uint64_t value) { totalSize = value; }
    void AddTotalDone(uint64_t value) { totalDone += value; }

private:
    int code = 0;
    uint64_t totalSize = 0;
    uint64_t totalDone = 0;
    uint64_t speed = 0;
    uint64_t fileSize = 0;
    uint64_t fileDone = 0;
    wxString fileUrl;
    wxString fileGroup;
    wxString message;
};
