#include "download/download_item.h"

#include "core/app_services.h"
#include "log/logger.h"
#include "platform/file_replacer.h"

#include <wx/ffile.h>
#include <wx/filename.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <vector>

namespace {
Logger* Log() { return AppServices::GetLogger(); }

// Deletes path; one that is not there counts as deleted.
bool RemoveFile(const wxString& path) {
    if (std::remove(path.fn_str()) == 0 || errno == ENOENT) return true;
    Log()->ErrorLog(wxString::Format("fail to delete file : %s, error : %d", path, errno));
    return false;
}
}  // namespace

DownloadItem::DownloadItem(const wxString& group_, const wxString& id_, const wxString& localPath_,
                           const wxString& url_, uint64_t size_, uint64_t downloaded_, const wxString& sha256_,
                           const wxString& blocks_, std::vector<wxString> mirrors_)
    : group(group_),
      id(id_),
      localPath(localPath_),
      url(url_),
      size(size_),
      downloaded(downloaded_),
      prefix(downloaded_),
      sha256(sha256_),
      blocks(blocks_),
      mirrors(std::move(mirrors_)) {}

DownloadItem::~DownloadItem() { CloseOutput(); }

bool DownloadItem::OpenOutput(const std::function<void()>& checkpoint) {
    CloseOutput();
    outputError = 0;
    noRoom = false;
    // open(2) so the file is created with 0666 (less the umask). Not
    // O_APPEND: several connections write at their own offsets. Readable:
    // blocks are read back through it to be checked.
    output = UniqueFd(open(localPath.fn_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0666));
    if (!IsOutputOpen()) {
        const int error = errno;
        outputError = error;
        Log()->ErrorLog(wxString::Format("fail to open file : %s, error : %d, last error:%u", localPath, error,
                                         static_cast<unsigned>(error)));
        return false;
    }
    if (!LoadRanges()) MatchLengthToCount();
    if (!IsOutputOpen()) return false;
    if (!IsComplete()) Reserve();
    hasher.Reset();
    digested = 0;
    if (IsChecked() && !CatchUpDigest(checkpoint)) {
        Log()->WarnLog("Fail to read file for its sha256, starting it again : " + localPath);
        if (!RestartOutput()) output = UniqueFd();
    }
    return IsOutputOpen();
}

bool DownloadItem::LoadRanges() {
    const wxString path = RangeFilePath(localPath);
    rangeFileKept = wxFileName::FileExists(path);
    if (!rangeFileKept) return false;
    wxString text;
    wxFFile file(path, "rb");
    const bool read = file.IsOpened() && file.ReadAll(&text, wxConvISO8859_1);
    struct stat info;
    if (!read || fstat(output.Get(), &info) != 0 || !ranges.FromText(text.ToStdString(), size)) {
        // The ranges cannot be told: no byte of the file can be trusted.
        Log()->WarnLog("Unreadable range file, starting the file again : " + path);
        ranges.Clear();
        Counted();
        if (!RestartOutput()) output = UniqueFd();
        return true;
    }
    // Ranges are saved only after their bytes were synced, so a file shorter
    // than them was changed by someone else: what is missing is not counted.
    ranges.Remove(static_cast<uint64_t>(info.st_size), UINT64_MAX);
    Counted();
    return true;
}

void DownloadItem::Reserve() {
    // Keeps the length: an appended file's length is its count. Quietly
    // skipped where the file system has no such thing; a disk without room
    // for the file is told, so the run ends before it fills the disk.
    if (size > 0 && fallocate(output.Get(), FALLOC_FL_KEEP_SIZE, 0, static_cast<off_t>(size)) != 0 &&
        (errno == ENOSPC || errno == EDQUOT)) {
        noRoom = true;
        Log()->ErrorLog(wxString::Format("fail to reserve file : %s, %llu bytes, error : %d", localPath,
                                         static_cast<unsigned long long>(size), errno));
    }
}

void DownloadItem::Counted() {
    downloaded.store(ranges.Total(), std::memory_order_relaxed);
    prefix.store(ranges.Prefix(), std::memory_order_relaxed);
}

size_t DownloadItem::WriteAt(uint64_t offset, const char* bytes, size_t length, unsigned source) {
    if (!IsOutputOpen()) {
        // Why the file is not open is why nothing can be written.
        errno = outputError != 0 ? outputError : EBADF;
        return 0;
    }
    size_t written = 0;
    while (written < length) {
        const ssize_t n = pwrite(output.Get(), bytes + written, length - written, static_cast<off_t>(offset + written));
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        written += static_cast<size_t>(n);
    }
    if (written == 0) return 0;
    const int error = errno;
    ranges.Add(offset, offset + written);
    Counted();
    if (blockChecker) blockChecker->Written(offset, offset + written, source);
    if (IsChecked() && offset == digested) {
        hasher.Update(bytes, written);
        digested += written;
    }
    errno = error;
    return written;
}

void DownloadItem::CheckBlocks(BlockMap map) {
    blockChecker = std::make_unique<BlockChecker>(std::move(map), localPath);
    blockStateKept = wxFileName::FileExists(blockChecker->GetStatePath());
    std::string reason;
    if (!blockChecker->LoadState(&reason))
        Log()->WarnLog("Unreadable block state, checking every block again : " + blockChecker->GetStatePath() + " (" +
                       reason + ")");
    blockChecker->OnDisk(ranges);
}

std::vector<BlockChecker::Result> DownloadItem::TakeCheckedBlocks(bool wait) {
    if (!blockChecker || !IsOutputOpen()) return {};
    std::vector<BlockChecker::Result> results = blockChecker->Poll(output.Get(), wait);
    for (const BlockChecker::Result& result : results)
        if (!result.good && !ForgetRange(result.refetch.range.first, result.refetch.range.second))
            Log()->ErrorLog("fail to cut file back : " + localPath);
    return results;
}

bool DownloadItem::CatchUpDigest(const std::function<void()>& checkpoint) {
    const uint64_t until = ranges.Prefix();
    if (digested >= until) return true;
    UniqueFd input(open(localPath.fn_str(), O_RDONLY | O_CLOEXEC));
    if (input.Get() < 0) return false;
    std::vector<char> buffer(1 << 20);
    while (digested < until) {
        if (checkpoint) checkpoint();
        const uint64_t left = until - digested;
        const size_t want = left < buffer.size() ? static_cast<size_t>(left) : buffer.size();
        const ssize_t got = pread(input.Get(), buffer.data(), want, static_cast<off_t>(digested));
        if (got < 0 && errno == EINTR) continue;
        if (got <= 0) return false;
        hasher.Update(buffer.data(), static_cast<size_t>(got));
        digested += static_cast<uint64_t>(got);
    }
    return true;
}

std::string DownloadItem::DigestSoFar() {
    if (!CatchUpDigest()) return std::string();
    return hasher.HexDigest();
}

void DownloadItem::MatchLengthToCount() {
    const int fd = output.Get();
    uint64_t count = GetDownloaded();
    // A count above the size belongs to another version of the file: none
    // of its bytes can be trusted, so it starts again.
    if (count > size) {
        Log()->WarnLog(wxString::Format("File longer than its size, starting it again : %s, %llu of %llu bytes",
                                        localPath, static_cast<unsigned long long>(count),
                                        static_cast<unsigned long long>(size)));
        count = 0;
    }
    // The count must be exactly the file. Bytes past it were never counted
    // (a stale count, an interrupted write) and go; a file shorter than the
    // count lowers the count, so the next range fills the gap.
    struct stat info;
    if (fstat(fd, &info) == 0) {
        const auto length = static_cast<uint64_t>(info.st_size);
        if (length > count) {
            if (ftruncate(fd, static_cast<off_t>(count)) != 0) {
                // Writing elsewhere would corrupt the file: write nothing instead.
                Log()->ErrorLog(wxString::Format("fail to cut file : %s, error : %d", localPath, errno));
                output = UniqueFd();
            }
        } else if (length < count) {
            count = length;
        }
    }
    ranges.Clear();
    ranges.Add(0, count);
    Counted();
}

bool DownloadItem::RestartOutput() {
    if (!IsOutputOpen() || ftruncate(output.Get(), 0) != 0) return false;
    ranges.Clear();
    Counted();
    hasher.Reset();
    digested = 0;
    if (blockChecker) blockChecker->Reset();
    SaveRanges();
    return true;
}

bool DownloadItem::ForgetRange(uint64_t start, uint64_t end) {
    if (!IsOutputOpen()) return false;
    ranges.Remove(start, end);
    Counted();
    if (blockChecker) blockChecker->Forget(start, end, ranges);
    if (ranges.End() <= start && ftruncate(output.Get(), static_cast<off_t>(ranges.End())) != 0) return false;
    if (digested > start) {
        // The digest took in bytes that no longer count: start it over.
        hasher.Reset();
        digested = 0;
        if (IsChecked() && !CatchUpDigest()) return false;
    }
    return true;
}

long long DownloadItem::GetOutputLength() const {
    struct stat info;
    if (!IsOutputOpen() || fstat(output.Get(), &info) != 0) return -1;
    return static_cast<long long>(info.st_size);
}

bool DownloadItem::DiscardOutput() {
    CloseOutput();
    ranges.Clear();
    Counted();
    hasher.Reset();
    digested = 0;
    RemoveFile(RangeFilePath(localPath));
    rangeFileKept = false;
    if (blockChecker) {
        blockChecker->Reset();
        RemoveFile(blockChecker->GetStatePath());
        blockStateKept = false;
    }
    if (!RemoveFile(localPath)) return false;
    return OpenOutput();
}

void DownloadItem::CloseOutput() { output = UniqueFd(); }

bool DownloadItem::SyncOutput() { return IsOutputOpen() && fdatasync(output.Get()) == 0; }

bool DownloadItem::SaveRanges(bool start) {
    const bool rangesSaved = SaveRangeFile(start);
    return SaveBlockState() && rangesSaved;
}

void DownloadItem::RemoveSaveLeftovers() {
    // A kill in the middle of a save leaves its unfinished copy beside the
    // file. Once per file: each look reads the whole folder.
    if (leftoversRemoved || !IsComplete()) return;
    leftoversRemoved = true;
    FileReplacer::RemoveLeftovers(RangeFilePath(localPath));
    if (blockChecker) FileReplacer::RemoveLeftovers(blockChecker->GetStatePath());
}

bool DownloadItem::SaveBlockState() {
    if (!blockChecker) return true;
    const wxString& path = blockChecker->GetStatePath();
    if (IsComplete() && blockChecker->AllVerified()) {
        if (!RemoveFile(path)) return false;
        RemoveSaveLeftovers();
        blockStateKept = false;
        return true;
    }
    const std::string text = blockChecker->StateText();
    const wxString failure = FileReplacer::Replace(path, text.data(), text.size(), 0666);
    if (failure.empty()) {
        blockStateKept = true;
        return true;
    }
    if (!rangeFileFailed) {
        rangeFileFailed = true;
        Log()->ErrorLog("Fail to record verified blocks : " + path + ", " + failure);
    }
    return false;
}

bool DownloadItem::SaveRangeFile(bool start) {
    const wxString path = RangeFilePath(localPath);
    if (ranges.IsPrefixOnly() && ((!rangeFileKept && !start) || IsComplete())) {
        // The file's length and the record say it all again.
        if (!rangeFileKept) {
            if (IsComplete()) RemoveSaveLeftovers();
            return true;
        }
        if (!RemoveFile(path)) return false;
        RemoveSaveLeftovers();
        rangeFileKept = false;
        return true;
    }
    const std::string text = ranges.ToText(size);
    const wxString failure = FileReplacer::Replace(path, text.data(), text.size(), 0666);
    if (failure.empty()) {
        rangeFileKept = true;
        return true;
    }
    if (!rangeFileFailed) {
        rangeFileFailed = true;
        Log()->ErrorLog("Fail to record ranges : " + path + ", " + failure);
    }
    return false;
}
