#include "download/file_layer.h"

#include "config/resume_file.h"
#include "download/download_item.h"
#include "platform/unique_fd.h"

#include <fcntl.h>
#include <unistd.h>

bool FileLayer::Sync(DownloadItem& item) {
    if (item.IsOutputOpen()) return item.SyncOutput();
    // A closed file's dirty pages belong to its inode: any descriptor of it
    // flushes them.
    UniqueFd file(open(item.GetLocalPath().fn_str(), O_RDONLY | O_CLOEXEC));
    return file.Get() >= 0 && fdatasync(file.Get()) == 0;
}

bool FileLayer::SaveRanges(DownloadItem& item, bool start) { return item.SaveRanges(start); }

bool FileLayer::SaveRecord(const ResumerInfo& record, const wxString& path) {
    return ResumeFile::SaveResumeFile(record, path);
}

FileLayer& FileLayer::Disk() {
    static FileLayer disk;
    return disk;
}
