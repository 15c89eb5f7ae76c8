#pragma once

#include "download/status_code.h"

#include <wx/string.h>

#include <cstdint>

// Value record carried by every worker-thread event. Built on the worker,
// copied into the event, read by the window: it has no lock on purpose.
// The codes are in download/status_code.h.
class Status {
public:
    Status() = default;
    Status(uint64_t totalSize, uint64_t totalDone, uint64_t speed, uint64_t fileSize,
           uint64_t fileDone, const wxString& fileUrl, const wxString& fileGroup);

    void SetCode(StatusCode value) { code = value; }
    void SetMessage(const wxString& value) { message = value; }
    // What a failure's text names: the folder, the server, the HTTP status
    // or the file. The message stays the bare language key, as the reports
    // carry it.
    void SetDetail(const wxString& value) { detail = value; }

    StatusCode GetCode() const { return code; }
    uint64_t GetTotalSize() const { return totalSize; }
    uint64_t GetTotalDone() const { return totalDone; }
    uint64_t GetSpeed() const { return speed; }
    uint64_t GetFileSize() const { return fileSize; }
    uint64_t GetFileDone() const { return fileDone; }
    const wxString& GetFileUrl() const { return fileUrl; }
    const wxString& GetFileGroup() const { return fileGroup; }
    const wxString& GetMessage() const { return message; }
    const wxString& GetDetail() const { return detail; }

    // Whole percent of the job, truncated toward zero; 0 when nothing is known.
    int GetPercent() const;
    // Milliseconds left at the current speed; 0 when unknown or already past the end.
    uint64_t GetRemainingMillis() const;

    // Extraction updates its one status in place.
    void SetTotalSize(uint64_t value) { totalSize = value; }
    void AddTotalDone(uint64_t value) { totalDone += value; }

private:
    StatusCode code = StatusCode::AllDownloaded;
    uint64_t totalSize = 0;
    uint64_t totalDone = 0;
    uint64_t speed = 0;
    uint64_t fileSize = 0;
    uint64_t fileDone = 0;
    wxString fileUrl;
    wxString fileGroup;
    wxString message;
    wxString detail;
};
