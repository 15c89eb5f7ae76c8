#include "download/zip_archive.h"

#include "platform/unique_fd.h"

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

constexpr size_t kReadWindow = 256 * 1024;

}  // namespace

// The archive's bytes: the volumes one after another, with a read window.
struct ZipStream {
    struct Volume {
        UniqueFd fd;
        uint64_t start = 0;  // offset of its first byte in the whole archive
        uint64_t size = 0;
    };
    std::vector<Volume> volumes;
    uint64_t size = 0;
    uint64_t pos = 0;
    std::vector<char> window;
    uint64_t windowStart = 0;
    size_t windowLength = 0;
    bool failed = false;

    // Reads up to `length` bytes at `offset`, across volume ends; short only
    // at the end of the archive or on an error (then `failed` is set).
    size_t ReadAt(uint64_t offset, char* data, size_t length) {
        size_t got = 0;
        while (got < length && offset + got < size) {
            const uint64_t at = offset + got;
            auto volume = std::upper_bound(volumes.begin(), volumes.end(), at,
                                           [](uint64_t value, const Volume& v) { return value < v.start; });
            --volume;  // the last volume starting at or before `at`
            const uint64_t inside = at - volume->start;
            const size_t want = static_cast<size_t>(std::min<uint64_t>(length - got, volume->size - inside));
            ssize_t n = ::pread(volume->fd.Get(), data + got, want, static_cast<off_t>(inside));
            if (n < 0 && errno == EINTR) continue;
            if (n <= 0) {
                // A volume shorter than when it was measured reads as damage.
                failed = true;
                break;
            }
            got += static_cast<size_t>(n);
        }
        return got;
    }
};

namespace {

// minizip hands back what unzOpen2_64 got as the "file name": the stream,
// which the archive object owns.
voidpf ZCALLBACK StreamOpen(voidpf, const void* stream, int mode) {
    if ((mode & ZLIB_FILEFUNC_MODE_READWRITEFILTER) != ZLIB_FILEFUNC_MODE_READ) return nullptr;
    return const_cast<void*>(stream);
}

uLong ZCALLBACK StreamRead(voidpf, voidpf opaque, void* buf, uLong size) {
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
        if (size - done >= s->window.size()) {
            // Large reads go straight to the caller's buffer.
            const size_t got = s->ReadAt(s->pos, out + done, size - done);
            done += got;
            s->pos += got;
            break;
        }
        const size_t got = s->ReadAt(s->pos, s->window.data(), s->window.size());
        s->windowStart = s->pos;
        s->windowLength = got;
        if (got == 0) break;
    }
    return done;
}

uLong ZCALLBACK StreamWrite(voidpf, voidpf, const void*, uLong) { return 0; }

ZPOS64_T ZCALLBACK StreamTell(voidpf, voidpf opaque) { return static_cast<ZipStream*>(opaque)->pos; }

long ZCALLBACK StreamSeek(voidpf, voidpf opaque, ZPOS64_T offset, int origin) {
    auto* s = static_cast<ZipStream*>(opaque);
    switch (origin) {
        case ZLIB_FILEFUNC_SEEK_SET: s->pos = offset; return 0;
        case ZLIB_FILEFUNC_SEEK_CUR: s->pos += offset; return 0;
        case ZLIB_FILEFUNC_SEEK_END: s->pos = s->size + offset; return 0;
        default: return -1;
    }
}

// The stream belongs to the archive object, which outlives the handle.
int ZCALLBACK StreamClose(voidpf, voidpf) { return 0; }

int ZCALLBACK StreamError(voidpf, voidpf opaque) { return static_cast<ZipStream*>(opaque)->failed ? -1 : 0; }

}  // namespace

ZipArchive::ZipArchive() = default;
ZipArchive::~ZipArchive() = default;

bool ZipArchive::Open(const std::vector<std::string>& volumes, int& error) {
    zip.reset();
    stream = std::make_unique<ZipStream>();
    error = 0;
    for (const std::string& path : volumes) {
        ZipStream::Volume volume;
        volume.fd = UniqueFd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
        struct stat info;
        if (volume.fd.Get() < 0 || ::fstat(volume.fd.Get(), &info) != 0) {
            error = errno;
            return false;
        }
        if (!S_ISREG(info.st_mode)) {
            error = S_ISDIR(info.st_mode) ? EISDIR : EINVAL;
            return false;
        }
        volume.start = stream->size;
        volume.size = static_cast<uint64_t>(info.st_size);
        stream->size += volume.size;
        if (volume.size > 0) stream->volumes.push_back(std::move(volume));
    }
    stream->window.resize(kReadWindow);
    zlib_filefunc64_def functions{StreamOpen,  StreamRead,  StreamWrite, StreamTell,
                                  StreamSeek, StreamClose, StreamError, nullptr};
    zip.reset(unzOpen2_64(stream.get(), &functions));
    return zip != nullptr;
}

bool ZipArchive::ReadCurrentEntry(Entry& entry) {
    if (unzGetCurrentFileInfo64(zip.get(), &entry.info, nullptr, 0, nullptr, 0, nullptr, 0) != UNZ_OK) return false;
    // Sized from the header itself, so a long name is never cut short.
    entry.name.assign(entry.info.size_filename + 1, '\0');
    if (unzGetCurrentFileInfo64(zip.get(), &entry.info, &entry.name[0], static_cast<uLong>(entry.name.size()),
                                nullptr, 0, nullptr, 0) != UNZ_OK)
        return false;
    // Every check must see the name exactly as the file system will.
    entry.name.resize(std::strlen(entry.name.c_str()));
    return true;
}

size_t ZipArchive::ReadRaw(uint64_t offset, char* data, size_t length) {
    return stream ? stream->ReadAt(offset, data, length) : 0;
}
