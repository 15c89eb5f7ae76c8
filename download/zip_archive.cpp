#include "download/zip_archive.h"

#include "download/archive_tail.h"

#include "platform/unique_fd.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

constexpr size_t kReadWindow = 256 * 1024;
constexpr uint32_t kLocalSignature = 0x04034B50;
constexpr uint32_t kDirectorySignature = 0x02014B50;
constexpr uint32_t kEndSignature = 0x06054B50;
constexpr uint32_t kZip64LocatorSignature = 0x07064B50;
constexpr uint32_t kZip64EndSignature = 0x06064B50;
constexpr uint16_t kZip64ExtraId = 0x0001;
constexpr uint64_t kMax32 = 0xFFFFFFFF;
constexpr size_t kLocalHeaderSize = 30;
constexpr size_t kDirectoryRecordSize = 46;
constexpr size_t kEndRecordSize = 22;
// The end record sits within its own size and a comment of at most 64 KiB
// of the archive's end.
constexpr size_t kEndSearch = kEndRecordSize + 0xFFFF;

uint64_t Little(const unsigned char* bytes, unsigned size) {
    uint64_t value = 0;
    for (unsigned i = size; i > 0; --i) value = (value << 8) | bytes[i - 1];
    return value;
}

}  // namespace

// The archive's bytes: the volumes one after another, with a read window.
struct ZipStream {
    struct Volume {
        UniqueFd fd;
        uint64_t start = 0;  // offset of its first byte in the whole archive
        uint64_t size = 0;
        // Its only name is the archive's, which goes once it is extracted.
        bool sole = false;
    };
    std::vector<Volume> volumes;
    // When set, the archive's last bytes come from here: its later volumes
    // may still be downloading.
    std::shared_ptr<const ArchiveTail> tail;
    uint64_t size = 0;
    uint64_t pos = 0;
    std::vector<char> window;
    uint64_t windowStart = 0;
    size_t windowLength = 0;
    // Set by any of the threads that may read raw bytes at once.
    std::atomic<bool> failed{false};

    // Reads up to `length` bytes at `offset`, across volume ends; short only
    // at the end of the archive or on an error (then `failed` is set).
    size_t ReadAt(uint64_t offset, char* data, size_t length) {
        size_t got = 0;
        while (got < length && offset + got < size) {
            const uint64_t at = offset + got;
            if (tail && at >= tail->start) {
                const size_t n = static_cast<size_t>(std::min<uint64_t>(length - got, size - at));
                std::memcpy(data + got, tail->bytes.data() + (at - tail->start), n);
                got += n;
                continue;
            }
            auto volume = std::upper_bound(volumes.begin(), volumes.end(), at,
                                           [](uint64_t value, const Volume& v) { return value < v.start; });
            --volume;  // the last volume starting at or before `at`
            const uint64_t inside = at - volume->start;
            const size_t want = static_cast<size_t>(std::min<uint64_t>(length - got, volume->size - inside));
            if (volume->fd.Get() < 0) {
                // Not downloaded yet.
                failed = true;
                break;
            }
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

    // The same, from the read window when it holds all of it: minizip has
    // just read a directory record through it.
    size_t ReadNear(uint64_t offset, char* data, size_t length) {
        if (offset >= windowStart && length <= windowLength && offset - windowStart <= windowLength - length) {
            std::memcpy(data, window.data() + (offset - windowStart), length);
            return length;
        }
        return ReadAt(offset, data, length);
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
    unsupported.clear();
    stream = std::make_unique<ZipStream>();
    error = 0;
    for (const std::string& path : volumes) {
        if (!AddVolume(path, nullptr, error)) return false;
    }
    return OpenStream();
}

bool ZipArchive::Open(const std::vector<std::string>& volumes, std::shared_ptr<const ArchiveTail> tail, int& error) {
    zip.reset();
    unsupported.clear();
    stream = std::make_unique<ZipStream>();
    error = 0;
    if (!tail || tail->volumeSizes.size() != volumes.size() || tail->start + tail->bytes.size() != tail->ArchiveSize()) {
        error = EINVAL;
        return false;
    }
    for (size_t i = 0; i < volumes.size(); ++i) {
        if (!AddVolume(volumes[i], &tail->volumeSizes[i], error)) return false;
    }
    stream->tail = std::move(tail);
    return OpenStream();
}

bool ZipArchive::AddVolume(const std::string& path, const uint64_t* announced, int& error) {
    ZipStream::Volume volume;
    volume.fd = UniqueFd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
    struct stat info {};
    if (announced && volume.fd.Get() < 0 && errno == ENOENT) {
        // Still to come (or used up and deleted): never read.
    } else if (volume.fd.Get() < 0 || ::fstat(volume.fd.Get(), &info) != 0) {
        error = errno;
        return false;
    } else if (!S_ISREG(info.st_mode)) {
        error = S_ISDIR(info.st_mode) ? EISDIR : EINVAL;
        return false;
    }
    volume.start = stream->size;
    volume.size = announced ? *announced : static_cast<uint64_t>(info.st_size);
    volume.sole = volume.fd.Get() >= 0 && info.st_nlink == 1;
    stream->size += volume.size;
    if (volume.size > 0) stream->volumes.push_back(std::move(volume));
    return true;
}

bool ZipArchive::OpenStream() {
    stream->window.resize(kReadWindow);
    zlib_filefunc64_def functions{StreamOpen,  StreamRead,  StreamWrite, StreamTell,
                                  StreamSeek, StreamClose, StreamError, nullptr};
    zip.reset(unzOpen2_64(stream.get(), &functions));
    if (!zip) {
        // minizip refuses an archive cut by its maker into disks (.z01,
        // .z02, ..., .zip); its bytes are not to blame.
        uint64_t end = 0;
        if (FindEndRecord(end)) {
            uint64_t disk = 0, directoryDisk = 0;
            if (ReadNumber(end + 4, 2, disk) && ReadNumber(end + 6, 2, directoryDisk) && (disk || directoryDisk))
                unsupported = "archives spanning several disks are not supported";
        }
        return false;
    }
    prefix = FindPrefix();
    return true;
}

bool ZipArchive::ReadNumber(uint64_t offset, unsigned size, uint64_t& value) {
    unsigned char bytes[8];
    if (size > sizeof bytes || ReadRaw(offset, reinterpret_cast<char*>(bytes), size) != size) return false;
    value = Little(bytes, size);
    return true;
}

// The same arithmetic as minizip's: the directory's end record (or the
// zip64 one its locator points to) lies where the directory ends, so the
// distance to where the record says the directory ends is the prefix.
bool ZipArchive::FindEndRecord(uint64_t& record) {
    const uint64_t size = stream->size;
    const size_t length = static_cast<size_t>(std::min<uint64_t>(size, kEndSearch));
    std::vector<unsigned char> tail(length);
    if (length < kEndRecordSize || ReadRaw(size - length, reinterpret_cast<char*>(tail.data()), length) != length)
        return false;
    for (size_t at = length - kEndRecordSize + 1; at-- > 0;) {
        if (Little(&tail[at], 4) != kEndSignature) continue;
        record = size - length + at;
        return true;
    }
    return false;
}

uint64_t ZipArchive::FindPrefix() {
    uint64_t record = 0;
    if (FindEndRecord(record)) {
        uint64_t locator = 0, zip64End = 0, signature = 0, directorySize = 0, directoryOffset = 0;
        if (record >= 20 && ReadNumber(record - 20, 4, locator) && locator == kZip64LocatorSignature &&
            ReadNumber(record - 20 + 8, 8, zip64End) && ReadNumber(zip64End, 4, signature) &&
            signature == kZip64EndSignature && ReadNumber(zip64End + 40, 8, directorySize) &&
            ReadNumber(zip64End + 48, 8, directoryOffset))
            return zip64End >= directoryOffset + directorySize ? zip64End - directoryOffset - directorySize : 0;
        if (ReadNumber(record + 12, 4, directorySize) && ReadNumber(record + 16, 4, directoryOffset))
            return record >= directoryOffset + directorySize ? record - directoryOffset - directorySize : 0;
    }
    return 0;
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

    // The record itself, for the fields minizip leaves at 0xFFFFFFFF.
    unsigned char record[kDirectoryRecordSize];
    const uint64_t at = unzGetOffset64(zip.get()) + prefix;
    if (!stream || stream->ReadNear(at, reinterpret_cast<char*>(record), sizeof record) != sizeof record ||
        Little(record, 4) != kDirectorySignature)
        return false;
    const uint64_t compressed = Little(record + 20, 4), uncompressed = Little(record + 24, 4);
    const uint64_t disk = Little(record + 34, 2), offset = Little(record + 42, 4);
    const size_t nameLength = Little(record + 28, 2), extraLength = Little(record + 30, 2);
    entry.info.compressed_size = compressed;
    entry.info.uncompressed_size = uncompressed;
    entry.localHeader = offset;
    if (compressed == kMax32 || uncompressed == kMax32 || offset == kMax32 || disk == 0xFFFF) {
        std::vector<unsigned char> extra(extraLength);
        if (stream->ReadNear(at + sizeof record + nameLength, reinterpret_cast<char*>(extra.data()), extra.size()) !=
            extra.size())
            return false;
        // Only the fields that are 0xFFFFFFFF in the record are there, in
        // this order; a record that announces one and lacks it is damaged.
        bool found = false;
        for (size_t field = 0; field + 4 <= extra.size();) {
            const uint64_t id = Little(&extra[field], 2), length = Little(&extra[field + 2], 2);
            if (field + 4 + length > extra.size()) break;
            if (id == kZip64ExtraId) {
                const unsigned char* value = &extra[field + 4];
                size_t left = length;
                auto take = [&value, &left](auto& target) {
                    if (left < 8) return false;
                    target = Little(value, 8);
                    value += 8;
                    left -= 8;
                    return true;
                };
                found = (uncompressed != kMax32 || take(entry.info.uncompressed_size)) &&
                        (compressed != kMax32 || take(entry.info.compressed_size)) &&
                        (offset != kMax32 || take(entry.localHeader));
                break;
            }
            field += 4 + length;
        }
        if (!found) return false;
    }
    entry.localHeader += prefix;
    return true;
}

bool ZipArchive::LocateData(const Entry& entry, uint64_t& start, std::string& problem) {
    unsigned char header[kLocalHeaderSize];
    if (ReadRaw(entry.localHeader, reinterpret_cast<char*>(header), sizeof header) != sizeof header) {
        problem = "the archive ends early";
        return false;
    }
    // minizip's checks of the local header: its signature, and the values
    // it repeats from the record, unless they are left for a data
    // descriptor or for zip64 fields.
    const bool described = (Little(header + 6, 2) & 8) != 0;
    const uint64_t crc = Little(header + 14, 4), compressed = Little(header + 18, 4),
                   uncompressed = Little(header + 22, 4);
    if (Little(header, 4) != kLocalSignature || Little(header + 8, 2) != entry.info.compression_method ||
        (!described && crc != entry.info.crc) ||
        (!described && compressed != kMax32 && compressed != entry.info.compressed_size) ||
        (!described && uncompressed != kMax32 && uncompressed != entry.info.uncompressed_size)) {
        problem = "damaged entry header";
        return false;
    }
    start = entry.localHeader + sizeof header + Little(header + 26, 2) + Little(header + 28, 2);
    if (!stream || start > stream->size || stream->size - start < entry.info.compressed_size) {
        problem = "the archive ends early";
        return false;
    }
    return true;
}

void ZipArchive::Forget(uint64_t begin, uint64_t end) {
    if (!stream) return;
    for (const ZipStream::Volume& volume : stream->volumes) {
        const uint64_t from = std::max(begin, volume.start), to = std::min(end, volume.start + volume.size);
        if (!volume.sole || volume.fd.Get() < 0 || from >= to) continue;
        // Only a hint: pages still to be written or read again come back.
        ::posix_fadvise(volume.fd.Get(), static_cast<off_t>(from - volume.start), static_cast<off_t>(to - from),
                        POSIX_FADV_DONTNEED);
    }
}

size_t ZipArchive::ReadRaw(uint64_t offset, char* data, size_t length) {
    return stream ? stream->ReadAt(offset, data, length) : 0;
}
