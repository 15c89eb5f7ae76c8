#include "download/status.h"

Status::Status(uint64_t totalSize_, uint64_t totalDone_, uint64_t speed_, uint64_t fileSize_,
               uint64_t fileDone_, const wxString& fileUrl_, const wxString& fileGroup_)
    : totalSize(totalSize_),
      totalDone(totalDone_),
      speed(speed_),
      fileSize(fileSize_),
      fileDone(fileDone_),
      fileUrl(fileUrl_),
      fileGroup(fileGroup_) {}

int Status::GetPercent() const {
    if (totalSize == 0) return 0;
    double ratio = static_cast<double>(totalDone) / static_cast<double>(totalSize);
    return static_cast<int>(ratio * 100.0);
}

uint64_t Status::GetRemainingMillis() const {
    // A file that grew on the server can push done past the total; the
    // unsigned difference would wrap into centuries.
    if (totalSize == 0 || speed == 0 || totalDone > totalSize) return 0;
    return (totalSize - totalDone) * 1000 / speed;
}
