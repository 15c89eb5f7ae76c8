#include "download/uncompress_thread.h"

#include "platform/unique_fd.h"

#include "config/multi_lang.h"
#include "core/app_services.h"
#include "core/stop_error.h"
#include "download/status.h"
#include "download/thread_events.h"
#include "download/time_checker.h"
#include "log/logger.h"

#include <minizip/unzip.h>
#include <wx/event.h>
#include <wx/filename.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// Output chunk of the extraction and of the plain-copy join. Big enough that
// per-call overhead vanishes, small enough that a stop is seen within a
// millisecond or so.
constexpr size_t kChunk = 256 * 1024;
// One in-kernel copy call of the join; a few milliseconds of page-cache work.
constexpr size_t kKernelChunk = 8 * 1024 * 1024;
// Zip "version made by" host number of Unix.
constexpr unsigned long kHostUnix = 3;

struct UnzCloser {
    void operator()(void* zip) const { unzClose(zip); }
};
using UnzFilePtr = std::unique_ptr<void, UnzCloser>;

// The zip entry opened for reading; closed on every way out.
class OpenEntry {
public:
    explicit OpenEntry(unzFile zip_) : zip(zip_) {}
    ~OpenEntry() {
        if (zip) unzCloseCurrentFile(zip);
    }
    OpenEntry(const OpenEntry&) = delete;
    OpenEntry& operator=(const OpenEntry&) = delete;
    // UNZ_CRCERROR when the data read does not match the recorded CRC.
    int Close() {
        int result = unzCloseCurrentFile(zip);
        zip = nullptr;
        return result;
    }

private:
    unzFile zip;
};

// The archive as minizip sees it: reads served from a large window filled
// with pread, seeks that only move a number. The stdio functions minizip
// uses by default cost a seek and a 16 KiB read system call per refill.
struct ZipStream {
    explicit ZipStream(int fd_) : fd(fd_) {}
    UniqueFd fd;
    uint64_t size = 0;
    uint64_t pos = 0;
    std::vector<char> window;
    uint64_t windowStart = 0;
    size_t windowLength = 0;
    bool failed = false;
};

constexpr size_t kReadWindow = 256 * 1024;

voidpf ZCALLBACK ZipOpen(voidpf, const void* filename, int mode) {
    if ((mode & ZLIB_FILEFUNC_MODE_READWRITEFILTER) != ZLIB_FILEFUNC_MODE_READ) return nullptr;
    int fd = ::open(static_cast<const char*>(filename), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return nullptr;
    auto stream = std::make_unique<ZipStream>(fd);
    struct stat info;
    if (::fstat(fd, &info) != 0 || !S_ISREG(info.st_mode)) return nullptr;
    stream->size = static_cast<uint64_t>(info.st_size);
    stream->window.resize(kReadWindow);
    return stream.release();  // minizip hands it back to ZipClose
}

bool PreadAll(int fd, char* data, size_t size, uint64_t offset, size_t& got) {
    got = 0;
    while (got < size) {
        ssize_t n = ::pread(fd, data + got, size - got, static_cast<off_t>(offset + got));
        if (n == 0) break;
        if (n < 0) {
            if (errno == EINTR) continue;
            return false;
        }
        got += static_cast<size_t>(n);
    }
    return true;
}

uLong ZCALLBACK ZipRead(voidpf, voidpf opaque, void* buf, uLong size) {
    auto* s = static_cast<ZipStream*>(opaque);
    char* out = static_cast<char*>(buf);
    uLong done = 0;
    while (done < size) {
        if (s->pos >= s->windowStart && s->pos < s->windowStart + s->windowLength) {
            const size_t at = static_cast<size_t>(s->pos - s->windowStart);
            const size_t n = std::min<size_t>(size - done, s->windowLength - at);
            std::memcpy(out + done, s->window.data() + at, n);
            done += n;
            s->pos += n;
            continue;
        }
        size_t got = 0;
        if (size - done >= s->window.size()) {
            // Large reads go straight to the caller's buffer.
            if (!PreadAll(s->fd.Get(), out + done, size - done, s->pos, got)) s->failed = true;
            done += got;
            s->pos += got;
            break;
        }
        if (!PreadAll(s->fd.Get(), s->window.data(), s->window.size(), s->pos, got)) s->failed = true;
        s->windowStart = s->pos;
        s->windowLength = got;
        if (got == 0) break;
    }
    return done;
}

uLong ZCALLBACK ZipWrite(voidpf, voidpf, const void*, uLong) { return 0; }

ZPOS64_T ZCALLBACK ZipTell(voidpf, voidpf opaque) { return static_cast<ZipStream*>(opaque)->pos; }

long ZCALLBACK ZipSeek(voidpf, voidpf opaque, ZPOS64_T offset, int origin) {
    auto* s = static_cast<ZipStream*>(opaque);
    switch (origin) {
        case ZLIB_FILEFUNC_SEEK_SET: s->pos = offset; return 0;
        case ZLIB_FILEFUNC_SEEK_CUR: s->pos += offset; return 0;
        case ZLIB_FILEFUNC_SEEK_END: s->pos = s->size + offset; return 0;
        default: return -1;
    }
}

int ZCALLBACK ZipClose(voidpf, voidpf opaque) {
    delete static_cast<ZipStream*>(opaque);
    return 0;
}

int ZCALLBACK ZipError(voidpf, voidpf opaque) { return static_cast<ZipStream*>(opaque)->failed ? -1 : 0; }

UnzFilePtr OpenZip(const std::string& path) {
    zlib_filefunc64_def functions{ZipOpen, ZipRead, ZipWrite, ZipTell, ZipSeek, ZipClose, ZipError, nullptr};
    return UnzFilePtr(unzOpen2_64(path.c_str(), &functions));
}

std::string FileBytes(const wxString& path) {
    wxCharBuffer bytes = path.fn_str();
    return std::string(bytes.data(), bytes.length());
}

wxString NameText(const std::string& name) {
    wxString text(name.c_str(), wxConvUTF8);
    if (text.empty() && !name.empty()) text = wxString::From8BitData(name.c_str(), name.size());
    return text;
}

bool Exists(const std::string& path) {
    struct stat info;
    return ::stat(path.c_str(), &info) == 0;
}

bool IsSeparator(char c) { return c == '/' || c == '\\'; }

// An entry that would land outside the archive's folder: absolute, with a
// drive, or climbing out through "..".
bool IsUnsafeName(const std::string& name) {
    if (name.empty() || IsSeparator(name[0])) return true;
    if (name.size() >= 2 && name[1] == ':') return true;
    size_t start = 0;
    while (start <= name.size()) {
        size_t end = start;
        while (end < name.size() && !IsSeparator(name[end])) ++end;
        if (name.compare(start, end - start, "..") == 0 && end - start == 2) return true;
        start = end + 1;
    }
    return false;
}

// Creates folder and its missing parents; true when it is a folder after.
bool MakeFolders(const std::string& folder) {
    struct stat info;
    if (::stat(folder.c_str(), &info) == 0) return S_ISDIR(info.st_mode);
    for (size_t i = 1; i <= folder.size(); ++i) {
        if (i < folder.size() && folder[i] != '/') continue;
        std::string part = folder.substr(0, i);
        if (::mkdir(part.c_str(), 0777) != 0 && errno != EEXIST) return false;
    }
    return ::stat(folder.c_str(), &info) == 0 && S_ISDIR(info.st_mode);
}

bool WriteAll(int fd, const char* data, size_t size) {
    while (size > 0) {
        ssize_t n = ::write(fd, data, size);
        if (n < 0) {
            if (errno == EINTR) continue;
            return false;
        }
        data += n;
        size -= static_cast<size_t>(n);
    }
    return true;
}

bool PwriteAll(int fd, const char* data, size_t size, int64_t& offset) {
    while (size > 0) {
        ssize_t n = ::pwrite(fd, data, size, static_cast<off_t>(offset));
        if (n < 0) {
            if (errno == EINTR) continue;
            return false;
        }
        data += n;
        size -= static_cast<size_t>(n);
        offset += n;
    }
    return true;
}

// Takes back a half-appended volume; a volume appended twice would corrupt
// the archive for good.
void TruncateTo(int fd, int64_t size) {
    if (::ftruncate(fd, static_cast<off_t>(size)) != 0)
        AppServices::GetLogger()->ErrorLog("Fail to truncate split volume after a failed join");
}

void RemoveFile(const std::string& path) {
    if (::unlink(path.c_str()) != 0 && errno != ENOENT)
        AppServices::GetLogger()->ErrorLog("Fail to delete compressed file : " + NameText(path));
}

}  // namespace

UncompressThread::UncompressThread(const std::vector<wxString>& archives_, wxEvtHandler* window_,
                                   UncompressThread** threadRef_, wxCriticalSection* lock_)
    : threadRef(threadRef_),
      archives(archives_),
      window(window_),
      lock(lock_),
      throttle(std::make_shared<TimeChecker>(200)),
      status(std::make_shared<Status>()) {}

UncompressThread::~UncompressThread() {
    wxCriticalSectionLocker locker(*lock);
    *threadRef = nullptr;
}

void UncompressThread::Post(int eventId) {
    auto* event = new wxThreadEvent(wxEVT_THREAD, eventId);
    event->SetPayload(*status);
    wxQueueEvent(window, event);
}

wxThread::ExitCode UncompressThread::Entry() {
    status->SetMessage(AppServices::GetMultiLang()->GetText("S_UNCOMPRESSING"));
    status->SetCode(25);
    Post(ThreadEvents::UncompressStatusId());
    try {
        buffer.resize(kChunk);
        for (const wxString& path : archives) JoinVolumes(path);

        uint64_t total = 0;
        for (const wxString& path : archives) total += GetArchiveSize(path);
        status->SetTotalSize(total);

        for (const wxString& path : archives) {
            ExtractArchive(path);
            RemoveFile(FileBytes(path));
        }
        status->SetCode(28);
        Post(ThreadEvents::UncompressCompleteId());
    } catch (const stop_error&) {
        status->SetCode(27);
        Post(ThreadEvents::UncompressStoppedId());
    } catch (const std::exception& e) {
        // Out of memory and the like: the window must still learn the end.
        AppServices::GetLogger()->ErrorLog(wxString("Unexpected failure on extracting : ") + e.what());
        status->SetCode(28);
        Post(ThreadEvents::UncompressCompleteId());
    }
    return nullptr;
}

void UncompressThread::JoinVolumes(const wxString& path) {
    wxFileName name(path);
    if (!name.GetExt().IsSameAs("001", false)) return;
    const wxString stem = path.BeforeLast('.');

    std::vector<std::string> volumes;
    for (int k = 1;; ++k) {
        std::string volume = FileBytes(stem + wxString::Format(".%03d", k));
        if (!Exists(volume)) break;
        volumes.push_back(volume);
    }
    if (volumes.size() < 2) return;

    UniqueFd out(::open(volumes[0].c_str(), O_WRONLY | O_CLOEXEC));
    struct stat info;
    if (out.Get() < 0 || ::fstat(out.Get(), &info) != 0) {
        AppServices::GetLogger()->ErrorLog("Fail to open split volume for joining : " + path);
        return;
    }
    int64_t end = info.st_size;
    for (size_t i = 1; i < volumes.size(); ++i) {
        ThrowIfStopRequested();
        UniqueFd in(::open(volumes[i].c_str(), O_RDONLY | O_CLOEXEC));
        const int64_t before = end;
        bool joined = false;
        try {
            joined = in.Get() >= 0 && AppendVolume(out.Get(), end, in.Get());
        } catch (const stop_error&) {
            TruncateTo(out.Get(), before);
            throw;
        }
        if (!joined) {
            // Keep this volume and the later ones: deleting them would lose
            // data that the first volume does not hold.
            TruncateTo(out.Get(), before);
            AppServices::GetLogger()->ErrorLog("Fail to join split volume : " + NameText(volumes[i]));
            return;
        }
        in.Close();
        RemoveFile(volumes[i]);
    }
}

bool UncompressThread::AppendVolume(int out, int64_t& outEnd, int in) {
    bool kernelCopy = true;
    off_t inPos = 0;
    for (;;) {
        ThrowIfStopRequested();
        if (kernelCopy) {
            off_t outPos = static_cast<off_t>(outEnd);
            ssize_t n = ::copy_file_range(in, &inPos, out, &outPos, kKernelChunk, 0);
            if (n > 0) {
                outEnd = outPos;
                continue;
            }
            if (n == 0) return true;
            if (errno == EINTR) continue;
            if (errno != EXDEV && errno != ENOSYS && errno != EOPNOTSUPP && errno != EINVAL &&
                errno != EBADF)
                return false;
            kernelCopy = false;  // this pair of files needs the plain copy
            continue;
        }
        ssize_t n = ::pread(in, buffer.data(), buffer.size(), inPos);
        if (n == 0) return true;
        if (n < 0) {
            if (errno == EINTR) continue;
            return false;
        }
        inPos += n;
        if (!PwriteAll(out, buffer.data(), static_cast<size_t>(n), outEnd)) return false;
    }
}

uint64_t UncompressThread::GetArchiveSize(const wxString& path) {
    Logger* logger = AppServices::GetLogger();
    UnzFilePtr zip(OpenZip(FileBytes(path)));
    if (!zip) {
        logger->ErrorLog("Failed to open compressed file");
        return 0;
    }
    unz_global_info64 global;
    if (unzGetGlobalInfo64(zip.get(), &global) != UNZ_OK) {
        logger->ErrorLog("Fail to get compressed file information");
        return 0;
    }
    uint64_t total = 0;
    for (ZPOS64_T i = 0; i < global.number_entry; ++i) {
        unz_file_info64 info;
        if (unzGetCurrentFileInfo64(zip.get(), &info, nullptr, 0, nullptr, 0, nullptr, 0) != UNZ_OK) {
            logger->ErrorLog("Fail to get compressed file information for calculating size");
            break;
        }
        total += info.uncompressed_size;
        if (i + 1 < global.number_entry && unzGoToNextFile(zip.get()) != UNZ_OK) break;
    }
    return total;
}

void UncompressThread::ExtractArchive(const wxString& path) {
    Logger* logger = AppServices::GetLogger();
    const std::string archive = FileBytes(path);
    UnzFilePtr zip(OpenZip(archive));
    if (!zip) {
        logger->ErrorLog("Fail to open compressed file for extract");
        return;
    }
    unz_global_info64 global;
    if (unzGetGlobalInfo64(zip.get(), &global) != UNZ_OK) {
        logger->ErrorLog("Fail to get compressed file information for extract");
        return;
    }

    std::string base;
    const size_t slash = archive.rfind('/');
    if (slash == std::string::npos)
        base = ".";
    else
        base = slash == 0 ? std::string("/") : archive.substr(0, slash);
    if (base.back() != '/') base += '/';

    for (ZPOS64_T i = 0; i < global.number_entry; ++i) {
        ThrowIfStopRequested();
        unz_file_info64 info;
        if (unzGetCurrentFileInfo64(zip.get(), &info, nullptr, 0, nullptr, 0, nullptr, 0) != UNZ_OK) return;
        // Sized from the header itself, so a long name is never cut short.
        std::string name(info.size_filename + 1, '\0');
        if (unzGetCurrentFileInfo64(zip.get(), &info, &name[0], name.size(), nullptr, 0, nullptr, 0) !=
            UNZ_OK)
            return;
        // The checks below must see the name exactly as the file system will.
        name.resize(std::strlen(name.c_str()));

        const bool isFolder = !name.empty() && IsSeparator(name.back());
        if (IsUnsafeName(name)) {
            logger->ErrorLog("Skipped unsafe entry on extracting : " + NameText(name));
        } else {
            std::string relative = name;
            for (char& c : relative)
                if (c == '\\') c = '/';
            const size_t cut = relative.rfind('/');
            const std::string folder = base + (cut == std::string::npos ? std::string() : relative.substr(0, cut));

            if (!MakeFolders(folder)) {
                logger->ErrorLog("Failed to make directory for extract");
                return;
            }
            if (!isFolder) {
                const std::string target = base + relative;
                UniqueFd fd(::open(target.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666));
                if (fd.Get() < 0) {
                    logger->ErrorLog("Can't create file on extracting");
                    return;
                }
                bool written = CopyEntry(zip.get(), fd.Get(), name);
                // Installer scripts and programs are started from here, so
                // their execute bits must survive.
                const mode_t mode = static_cast<mode_t>((info.external_fa >> 16) & 0777);
                if (written && (info.version >> 8) == kHostUnix && mode != 0 && ::fchmod(fd.Get(), mode) != 0)
                    logger->ErrorLog("Fail to set file permissions on extracting : " + NameText(name));
                if (!fd.Close() && written) logger->ErrorLog("Can't write file on extracting");
            }
        }

        if (i + 1 < global.number_entry && unzGoToNextFile(zip.get()) != UNZ_OK) {
            logger->ErrorLog("Fail to get next compressed file resource");
            return;
        }
    }
}

bool UncompressThread::CopyEntry(void* zip, int fd, const std::string& entryName) {
    Logger* logger = AppServices::GetLogger();
    if (unzOpenCurrentFile(zip) != UNZ_OK) {
        logger->ErrorLog("Can't open file in compressed file");
        return false;
    }
    OpenEntry entry(zip);
    for (;;) {
        ThrowIfStopRequested();
        int n = unzReadCurrentFile(zip, buffer.data(), static_cast<unsigned>(buffer.size()));
        if (n == 0) break;
        if (n < 0) {
            logger->ErrorLog("Fail to read file in compressed file : " + NameText(entryName));
            return false;
        }
        if (!WriteAll(fd, buffer.data(), static_cast<size_t>(n))) {
            logger->ErrorLog("Can't write file on extracting");
            return false;
        }
        status->SetCode(26);
        status->AddTotalDone(static_cast<uint64_t>(n));
        if (throttle->IsElapsed()) Post(ThreadEvents::UncompressStatusId());
    }
    if (entry.Close() == UNZ_CRCERROR) {
        logger->ErrorLog("Fail to read file in compressed file : " + NameText(entryName));
        return false;
    }
    return true;
}
