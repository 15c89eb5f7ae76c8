#pragma once

#include <wx/string.h>

class DownloadItem;
class ResumerInfo;

// The file operations the crash state rests on: flushing a file's bytes,
// replacing its range file and replacing the resume record (each replace is
// written beside, synced and renamed over). A test puts a recording layer in
// its place to watch their order.
class FileLayer {
public:
    virtual ~FileLayer() = default;
    // Flushes the item's bytes to the disk: through its open file, or by its
    // path once it was closed. False when it cannot.
    virtual bool Sync(DownloadItem& item);
    // DownloadItem::SaveRanges.
    virtual bool SaveRanges(DownloadItem& item, bool start);
    // ResumeFile::SaveResumeFile.
    virtual bool SaveRecord(const ResumerInfo& record, const wxString& path);

    // The disk itself.
    static FileLayer& Disk();
};
