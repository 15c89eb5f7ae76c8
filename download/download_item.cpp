#include "download/download_item.h"

#include "core/app_services.h"
#include "log/logger.h"
#include "platform/unique_fd.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <vector>

DownloadItem::DownloadItem(const wxString& group_, const wxString& id_, const wxString& localPath_,
                           const wxString& url_, uint64_t size_, uint64_t downloaded_, const wxString& sha256_)
    : group(group_), id(id_), localPath(localPath_), url(url_), size(size_), downloaded(downloaded_), sha256(sha256_) {}

DownloadItem::~DownloadItem() {
    CURLer::DestroyTransfer(handle);
    CloseOutput();
}

bool DownloadItem::OpenOutput(const std::function<void()>& checkpoint) {
    CloseOutput();
    // open(2) rather than fopen so the file is created with 0666 (less the umask).
    int fd = open(localPath.fn_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0666);
    if (fd >= 0) {
        output.reset(fdopen(fd, "ab"));
        if (!output) close(fd);
    }
    if (output) {
        std::setvbuf(output.get(), nullptr, _IONBF, 0);
        MatchLengthToCount();
        if (IsChecked() && !HashBytesOnDisk(checkpoint)) {
            AppServices::GetLogger()->WarnLog("Fail to read file for its sha256, starting it again : " + localPath);
            if (!RestartOutput()) output.reset();
        }
        return output != nullptr;
    }
    int error = errno;
    AppServices::GetLogger()->ErrorLog(wxString::Format("fail to open file : %s, error : %d, last error:%u",
                                                        localPath, error, static_cast<unsigned>(error)));
    return false;
}

size_t DownloadItem::WriteOutput(const char* bytes, size_t length) {
    if (!output) return 0;
    size_t written = std::fwrite(bytes, 1, length, output.get());
    downloaded.fetch_add(written, std::memory_order_relaxed);
    if (IsChecked()) hasher.Update(bytes, written);
    return written;
}

bool DownloadItem::HashBytesOnDisk(const std::function<void()>& checkpoint) {
    hasher.Reset();
    uint64_t left = GetDownloaded();
    if (left == 0) return true;
    UniqueFd input(open(localPath.fn_str(), O_RDONLY | O_CLOEXEC));
    if (input.Get() < 0) return false;
    std::vector<char> buffer(1 << 20);
    while (left > 0) {
        if (checkpoint) checkpoint();
        const size_t want = left < buffer.size() ? static_cast<size_t>(left) : buffer.size();
        const ssize_t got = read(input.Get(), buffer.data(), want);
        if (got < 0 && errno == EINTR) continue;
        if (got <= 0) return false;
        hasher.Update(buffer.data(), static_cast<size_t>(got));
        left -= static_cast<uint64_t>(got);
    }
    return true;
}

void DownloadItem::MatchLengthToCount() {
    const int fd = fileno(output.get());
    // A count above the size belongs to another version of the file: none
    // of its bytes can be trusted, so it starts again.
    if (GetDownloaded() > size) {
        AppServices::GetLogger()->WarnLog(wxString::Format(
            "File longer than its size, starting it again : %s, %llu of %llu bytes", localPath,
            static_cast<unsigned long long>(GetDownloaded()), static_cast<unsigned long long>(size)));
        downloaded.store(0, std::memory_order_relaxed);
    }
    // Appending must continue exactly at `downloaded`. Bytes past it were
    // never counted (a stale count, an interrupted write) and go; a file
    // shorter than the count lowers the count, so the next range fills the gap.
    struct stat info;
    if (fstat(fd, &info) != 0) return;
    const auto length = static_cast<uint64_t>(info.st_size);
    const uint64_t count = GetDownloaded();
    if (length > count) {
        if (ftruncate(fd, static_cast<off_t>(count)) != 0) {
            // Appending elsewhere would corrupt the file: write nothing instead.
            AppServices::GetLogger()->ErrorLog(
                wxString::Format("fail to cut file : %s, error : %d", localPath, errno));
            output.reset();
        }
    } else if (length < count) {
        downloaded.store(length, std::memory_order_relaxed);
    }
}

bool DownloadItem::RestartOutput() { return CutOutput(0); }

bool DownloadItem::CutOutput(uint64_t length) {
    if (!output || length > GetDownloaded() || ftruncate(fileno(output.get()), static_cast<off_t>(length)) != 0)
        return false;
    downloaded.store(length, std::memory_order_relaxed);
    // The digest covers exactly the bytes that stay.
    if (length == 0) {
        hasher.Reset();
    } else if (IsChecked() && !HashBytesOnDisk()) {
        return false;
    }
    return true;
}

long long DownloadItem::GetOutputLength() const {
    struct stat info;
    if (!output || fstat(fileno(output.get()), &info) != 0) return -1;
    return static_cast<long long>(info.st_size);
}

bool DownloadItem::DiscardOutput() {
    CloseOutput();
    downloaded.store(0, std::memory_order_relaxed);
    hasher.Reset();
    if (std::remove(localPath.fn_str()) != 0 && errno != ENOENT) {
        AppServices::GetLogger()->ErrorLog(
            wxString::Format("fail to delete file : %s, error : %d", localPath, errno));
        return false;
    }
    return OpenOutput();
}

void DownloadItem::CloseOutput() { output.reset(); }

bool DownloadItem::SyncOutput() { return output && fdatasync(fileno(output.get())) == 0; }

void DownloadItem::SetHandle(CurlEasyPtr value) {
    CURLer::DestroyTransfer(handle);
    handle = std::move(value);
}
