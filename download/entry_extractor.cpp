#include "download/entry_extractor.h"

#include "core/app_services.h"
#include "log/logger.h"

#include <wx/string.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstring>
#include <exception>
#include <system_error>
#include <thread>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <zlib.h>

namespace {

// Output chunk: big enough that per-call overhead vanishes, small enough
// that a stop is seen within a millisecond or so.
constexpr size_t kChunk = 256 * 1024;
// The smallest range a piece of a stored entry gets: below it a thread's
// start costs more than it saves.
constexpr uint64_t kMinPiece = 16 << 20;
// The smallest entry whose archive pages are dropped once it is out.
constexpr uint64_t kForgetSize = 4 << 20;
// Zip "version made by" host number of Unix.
constexpr unsigned long kHostUnix = 3;

// A raw inflate stream (zip entries carry no zlib header), ended on every
// way out.
class InflateStream {
public:
    InflateStream() = default;
    ~InflateStream() {
        if (ready) inflateEnd(&stream);
    }
    InflateStream(const InflateStream&) = delete;
    InflateStream& operator=(const InflateStream&) = delete;
    bool Init() {
        ready = inflateInit2(&stream, -MAX_WBITS) == Z_OK;
        return ready;
    }
    z_stream& Get() { return stream; }

private:
    z_stream stream{};
    bool ready = false;
};

// A file being written: removed on every way out (a failed check, a stop,
// any exception) unless it was kept, so that no half-written file stays.
class PartialFile {
public:
    PartialFile(int dir_, const std::string& leaf_, const std::string& name_) : dir(dir_), leaf(leaf_), name(name_) {}
    ~PartialFile();
    PartialFile(const PartialFile&) = delete;
    PartialFile& operator=(const PartialFile&) = delete;
    void Keep() { kept = true; }

private:
    int dir;
    const std::string& leaf;
    const std::string& name;
    bool kept = false;
};

wxString NameText(const std::string& name) {
    wxString text(name.c_str(), wxConvUTF8);
    if (text.empty() && !name.empty()) text = wxString::From8BitData(name.c_str(), name.size());
    return text;
}

bool IsSeparator(char c) { return c == '/' || c == '\\'; }

std::string ErrorText(int error) {
    if (error == ELOOP) return "a symbolic link is in the way";
    return std::strerror(error);
}

std::string ZipErrorText(int code) {
    switch (code) {
        case UNZ_ERRNO: return "the archive cannot be read or ends early";
        case Z_DATA_ERROR: return "the compressed data is damaged";
        case Z_BUF_ERROR: return "the compressed data ends early";
        case UNZ_BADZIPFILE: return "damaged entry header or unknown compression method";
        case UNZ_CRCERROR: return "CRC mismatch";
        case Z_MEM_ERROR:
        case UNZ_INTERNALERROR: return "out of memory";
        default: return "zip error " + std::to_string(code);
    }
}

// What a compression method is called in a log line.
std::string MethodName(unsigned long method) {
    switch (method) {
        case 1: return "shrink";
        case 2:
        case 3:
        case 4:
        case 5: return "reduce";
        case 6: return "implode";
        case 9: return "Deflate64";
        case 12: return "bzip2";
        case 14: return "LZMA";
        case 93: return "Zstandard";
        case 95: return "XZ";
        case 96: return "JPEG";
        case 97: return "WavPack";
        case 98: return "PPMd";
        case 99: return "AES encryption";
        default: return "unknown";
    }
}

bool AllZero(const char* data, size_t size) {
    return size > 0 && data[0] == 0 && std::memcmp(data, data + 1, size - 1) == 0;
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

PartialFile::~PartialFile() {
    if (!kept && ::unlinkat(dir, leaf.c_str(), 0) != 0 && errno != ENOENT)
        AppServices::GetLogger()->ErrorLog("Fail to delete damaged file on extracting : " + NameText(name));
}

}  // namespace

EntryExtractor::EntryExtractor(const std::string& folder_, std::function<void(uint64_t)> progress_,
                               std::function<void()> checkStop_)
    : folder(folder_),
      progress(std::move(progress_)),
      checkStop(std::move(checkStop_)),
      // The folder itself is the user's choice and may well be a link.
      base(::open(folder_.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC)),
      buffer(kChunk) {
    if (base.Get() < 0) baseError = errno;
}

size_t EntryExtractor::PiecesFor(size_t workers, size_t bigEntries) {
    if (bigEntries == 0 || workers <= 1) return 1;
    return (workers + bigEntries - 1) / bigEntries;
}

bool EntryExtractor::IsUnsafeName(const std::string& name) {
    if (name.empty() || IsSeparator(name[0])) return true;
    if (name.size() >= 2 && name[1] == ':') return true;
    size_t start = 0;
    while (start <= name.size()) {
        size_t end = start;
        while (end < name.size() && !IsSeparator(name[end])) ++end;
        if (end - start == 2 && name.compare(start, 2, "..") == 0) return true;
        start = end + 1;
    }
    return false;
}

EntryExtractor::Result EntryExtractor::Fail(Result result, const char* what, const std::string& name,
                                            const std::string& reason) {
    AppServices::GetLogger()->ErrorLog(wxString(what) + " : " + NameText(name) + " : " + wxString::FromUTF8(reason));
    return result;
}

int EntryExtractor::OpenFolder(const std::string& relative, int& error) {
    if (base.Get() < 0) {
        error = baseError;
        return -1;
    }
    if (relative.empty()) return base.Get();
    if (cached.Get() >= 0 && relative == cachedRelative) return cached.Get();

    UniqueFd current;
    int dir = base.Get();
    size_t start = 0;
    while (start < relative.size()) {
        size_t end = relative.find('/', start);
        if (end == std::string::npos) end = relative.size();
        const std::string part = relative.substr(start, end - start);
        start = end + 1;
        if (part.empty() || part == ".") continue;
        if (::mkdirat(dir, part.c_str(), 0777) != 0 && errno != EEXIST) {
            error = errno;
            return -1;
        }
        // A link (made by anyone) is never followed: it could lead anywhere.
        UniqueFd next(::openat(dir, part.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
        if (next.Get() < 0) {
            error = errno;
            struct stat info;
            if (::fstatat(dir, part.c_str(), &info, AT_SYMLINK_NOFOLLOW) == 0 && S_ISLNK(info.st_mode)) error = ELOOP;
            return -1;
        }
        current = std::move(next);
        dir = current.Get();
    }
    if (current.Get() < 0) return base.Get();  // only "." components
    cached = std::move(current);
    cachedRelative = relative;
    return cached.Get();
}

EntryExtractor::Result EntryExtractor::Extract(ZipArchive& zip, const ZipArchive::Entry& entry) {
    const std::string& name = entry.name;
    if (IsUnsafeName(name)) {
        AppServices::GetLogger()->ErrorLog("Skipped unsafe entry on extracting : " + NameText(name));
        return Result::Skipped;
    }
    std::string relative = name;
    for (char& c : relative)
        if (c == '\\') c = '/';
    const size_t cut = relative.rfind('/');
    const std::string folderPart = cut == std::string::npos ? std::string() : relative.substr(0, cut);
    const std::string leaf = cut == std::string::npos ? relative : relative.substr(cut + 1);

    int error = 0;
    const int dir = OpenFolder(folderPart, error);
    if (dir < 0) return Fail(Result::Failed, "Failed to make directory for extract", name, ErrorText(error));
    if (leaf.empty()) return Result::Extracted;  // a folder entry
    // Without a password the data cannot be read, and a method that is not
    // built in cannot be decoded: neither makes the archive damaged.
    if (entry.info.flag & 1)
        return Fail(Result::Failed, "Can't open file in compressed file", name, "encrypted entries are not supported");
    const unsigned long method = entry.info.compression_method;
    if (method != 0 && method != Z_DEFLATED)
        return Fail(Result::Failed, "Can't open file in compressed file", name,
                    "compression method " + std::to_string(method) + " (" + MethodName(method) +
                        ") is not supported");
    // Writing here would destroy an archive that is still to be read.
    struct stat existing;
    if (!protectedFiles.empty() && ::fstatat(dir, leaf.c_str(), &existing, AT_SYMLINK_NOFOLLOW) == 0 &&
        std::find(protectedFiles.begin(), protectedFiles.end(),
                  FileId{static_cast<uint64_t>(existing.st_dev), static_cast<uint64_t>(existing.st_ino)}) !=
            protectedFiles.end()) {
        AppServices::GetLogger()->ErrorLog("Skipped entry that would overwrite a compressed file on extracting : " +
                                           NameText(name));
        return Result::Skipped;
    }

    // A file already there is replaced, not written into: truncating it
    // would change every other link to it, and on some file systems (exFAT
    // through FUSE) a name that differs only in case reaches it through a
    // second cached copy whose late writes would mix into the new bytes.
    UniqueFd fd(::openat(dir, leaf.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666));
    if (fd.Get() < 0 && errno == EEXIST) {
        if (::unlinkat(dir, leaf.c_str(), 0) != 0 && errno != ENOENT)
            return Fail(Result::Failed, "Can't create file on extracting", name, ErrorText(errno));
        fd = UniqueFd(::openat(dir, leaf.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666));
    }
    if (fd.Get() < 0) return Fail(Result::Failed, "Can't create file on extracting", name, ErrorText(errno));
    // Declared after the descriptor, so the file is removed while still open.
    PartialFile partial(dir, leaf, name);

    Result result = CopyData(zip, entry, fd.Get());
    if (result == Result::Extracted) {
        // Installer scripts and programs are started from here, so their
        // execute bits must survive; a stored link's bits are not a file's.
        const unsigned long attributes = entry.info.external_fa >> 16;
        const mode_t type = static_cast<mode_t>(attributes & S_IFMT);
        const mode_t mode = static_cast<mode_t>(attributes & 0777);
        if ((entry.info.version >> 8) == kHostUnix && (type == 0 || type == S_IFREG) && mode != 0 &&
            ::fchmod(fd.Get(), mode) != 0)
            AppServices::GetLogger()->ErrorLog("Fail to set file permissions on extracting : " + NameText(name));
        if (!fd.Close()) result = Fail(Result::Failed, "Can't write file on extracting", name, ErrorText(errno));
    }
    if (result == Result::Extracted) partial.Keep();
    return result;
}

EntryExtractor::Result EntryExtractor::CopyData(ZipArchive& archive, const ZipArchive::Entry& entry, int fd) {
    uint64_t start = 0;
    std::string problem;
    if (!archive.LocateData(entry, start, problem))
        return Fail(Result::Damaged, "Can't open file in compressed file", entry.name, problem);
    OutputFile output(fd);
    const Result result = entry.info.compression_method == 0 ? CopyStored(archive, entry, start, output)
                                                             : CopyDeflated(archive, entry, start, output);
    if (result == Result::Extracted && !output.Finish())
        return Fail(Result::Failed, "Can't write file on extracting", entry.name, ErrorText(errno));
    // Each call costs every core a moment: only large entries are worth it.
    if (result == Result::Extracted && entry.info.compressed_size >= kForgetSize)
        archive.Forget(entry.localHeader, start + entry.info.compressed_size);
    return result;
}

bool EntryExtractor::OutputFile::Write(const char* data, size_t size) {
    // A run of zeros becomes a hole where the file system has them: the
    // file reads the same and a package padded with zeros takes no room.
    if (AllZero(data, size)) {
        if (::lseek(fd, static_cast<off_t>(size), SEEK_CUR) < 0) return false;
        length += size;
        return true;
    }
    if (!WriteAll(fd, data, size)) return false;
    length += size;
    return true;
}

bool EntryExtractor::OutputFile::WriteAt(uint64_t offset, const char* data, size_t size) const {
    if (AllZero(data, size)) return true;  // the file was made empty: a hole
    while (size > 0) {
        const ssize_t n = ::pwrite(fd, data, size, static_cast<off_t>(offset));
        if (n < 0) {
            if (errno == EINTR) continue;
            return false;
        }
        data += n;
        size -= static_cast<size_t>(n);
        offset += static_cast<uint64_t>(n);
    }
    return true;
}

bool EntryExtractor::OutputFile::Finish() {
    // A hole at the end has no length until the size is set.
    struct stat info;
    if (::fstat(fd, &info) != 0) return false;
    return static_cast<uint64_t>(info.st_size) == length || ::ftruncate(fd, static_cast<off_t>(length)) == 0;
}

// A stored entry's bytes are the file's bytes: they are read straight from
// the archive into the buffer (minizip would pass them through a small
// buffer of its own, a byte at a time), with the checks minizip makes: no
// more than the declared size comes out, all of it must be there, and the
// CRC must match.
EntryExtractor::Result EntryExtractor::CopyStored(ZipArchive& archive, const ZipArchive::Entry& entry, uint64_t start,
                                                  OutputFile& output) {
    const std::string& name = entry.name;
    const uint64_t size = std::min<uint64_t>(entry.info.compressed_size, entry.info.uncompressed_size);
    const size_t count = static_cast<size_t>(std::min<uint64_t>(pieces, size / kMinPiece));
    if (size >= kPiecedSize && count > 1) return CopyStoredPieces(archive, entry, start, output, count);
    uLong crc = crc32_z(0, nullptr, 0);
    uint64_t written = 0;
    while (written < size) {
        checkStop();
        const size_t want = static_cast<size_t>(std::min<uint64_t>(buffer.size(), size - written));
        const size_t got = archive.ReadRaw(start + written, buffer.data(), want);
        if (got == 0)
            return Fail(Result::Damaged, "Fail to read file in compressed file", name, ZipErrorText(UNZ_ERRNO));
        crc = crc32_z(crc, reinterpret_cast<const Bytef*>(buffer.data()), got);
        if (!output.Write(buffer.data(), got))
            return Fail(Result::Failed, "Can't write file on extracting", name, ErrorText(errno));
        written += got;
        progress(got);
    }
    return CheckCopy(entry, written, crc);
}

EntryExtractor::Result EntryExtractor::CopyStoredPieces(ZipArchive& archive, const ZipArchive::Entry& entry,
                                                        uint64_t start, OutputFile& output, size_t count) {
    struct Piece {
        uint64_t begin = 0, end = 0;
        uLong crc = 0;
        Result result = Result::Extracted;
        const char* what = nullptr;
        std::string reason;
        std::exception_ptr error;
    };
    const uint64_t size = std::min<uint64_t>(entry.info.compressed_size, entry.info.uncompressed_size);
    // Whole chunks per piece, so that every read but the last is a full one.
    const uint64_t step = (size / count + kChunk - 1) / kChunk * kChunk;
    std::vector<Piece> parts(count);
    for (size_t i = 0; i < count; ++i) {
        parts[i].begin = std::min<uint64_t>(size, i * step);
        parts[i].end = i + 1 == count ? size : std::min<uint64_t>(size, (i + 1) * step);
    }
    // The first piece that fails ends the others at their next chunk.
    std::atomic<bool> abort{false};
    auto copy = [&](Piece& piece, std::vector<char>& data) {
        try {
            uLong crc = crc32_z(0, nullptr, 0);
            for (uint64_t at = piece.begin; at < piece.end;) {
                if (abort) return;
                checkStop();
                const size_t want = static_cast<size_t>(std::min<uint64_t>(data.size(), piece.end - at));
                const size_t got = archive.ReadRaw(start + at, data.data(), want);
                if (got == 0) {
                    piece = {piece.begin, piece.end, 0, Result::Damaged, "Fail to read file in compressed file",
                             ZipErrorText(UNZ_ERRNO), nullptr};
                    abort = true;
                    return;
                }
                crc = crc32_z(crc, reinterpret_cast<const Bytef*>(data.data()), got);
                if (!output.WriteAt(at, data.data(), got)) {
                    piece = {piece.begin, piece.end, 0, Result::Failed, "Can't write file on extracting",
                             ErrorText(errno), nullptr};
                    abort = true;
                    return;
                }
                at += got;
                progress(got);
            }
            piece.crc = crc;
        } catch (...) {
            piece.error = std::current_exception();
            abort = true;
        }
    };
    {
        std::vector<std::thread> helpers;
        struct Joiner {
            std::vector<std::thread>& threads;
            ~Joiner() {
                for (std::thread& t : threads) t.join();
            }
        } joiner{helpers};
        size_t spawned = 1;
        for (; spawned < count; ++spawned) {
            try {
                helpers.emplace_back([&copy, &parts, spawned] {
                    std::vector<char> data(kChunk);
                    copy(parts[spawned], data);
                });
            } catch (const std::system_error&) {
                break;  // the pieces without a thread are copied here
            }
        }
        copy(parts[0], buffer);
        for (size_t i = spawned; i < count; ++i) copy(parts[i], buffer);
    }
    for (const Piece& piece : parts)
        if (piece.error) std::rethrow_exception(piece.error);
    for (const Piece& piece : parts)
        if (piece.result != Result::Extracted) return Fail(piece.result, piece.what, entry.name, piece.reason);
    uLong crc = parts[0].crc;
    for (size_t i = 1; i < count; ++i)
        crc = crc32_combine64(crc, parts[i].crc, static_cast<z_off64_t>(parts[i].end - parts[i].begin));
    output.Cover(size);
    return CheckCopy(entry, size, crc);
}

// A deflated entry is inflated from the archive's bytes read straight into
// a large input buffer (minizip hands zlib 16 KiB at a time through a copy
// of its own), with minizip's checks: output stops at the declared size,
// a stream that ends before it or whose input runs out is damage, and the
// CRC must match.
EntryExtractor::Result EntryExtractor::CopyDeflated(ZipArchive& archive, const ZipArchive::Entry& entry,
                                                    uint64_t start, OutputFile& output) {
    const std::string& name = entry.name;
    InflateStream stream;
    if (!stream.Init())
        return Fail(Result::Failed, "Fail to read file in compressed file", name, ZipErrorText(Z_MEM_ERROR));
    z_stream& z = stream.Get();
    if (input.empty()) input.resize(kChunk);
    const uint64_t declared = entry.info.uncompressed_size;
    uint64_t consumed = 0;  // compressed bytes read so far
    uint64_t written = 0;
    uLong crc = crc32_z(0, nullptr, 0);
    while (written < declared) {
        checkStop();
        if (z.avail_in == 0 && consumed < entry.info.compressed_size) {
            const size_t want = static_cast<size_t>(std::min<uint64_t>(input.size(), entry.info.compressed_size - consumed));
            const size_t got = archive.ReadRaw(start + consumed, input.data(), want);
            if (got == 0)
                return Fail(Result::Damaged, "Fail to read file in compressed file", name, ZipErrorText(UNZ_ERRNO));
            consumed += got;
            z.next_in = reinterpret_cast<Bytef*>(input.data());
            z.avail_in = static_cast<uInt>(got);
        }
        z.next_out = reinterpret_cast<Bytef*>(buffer.data());
        z.avail_out = static_cast<uInt>(std::min<uint64_t>(buffer.size(), declared - written));
        const uInt room = z.avail_out;
        int result = inflate(&z, Z_SYNC_FLUSH);
        if (result >= 0 && z.msg != nullptr) result = Z_DATA_ERROR;
        const size_t got = room - z.avail_out;
        if (got > 0) {
            crc = crc32_z(crc, reinterpret_cast<const Bytef*>(buffer.data()), got);
            if (!output.Write(buffer.data(), got))
                return Fail(Result::Failed, "Can't write file on extracting", name, ErrorText(errno));
            written += got;
            progress(got);
        }
        if (result == Z_STREAM_END) break;
        // Z_BUF_ERROR: no progress is possible, the input has run out.
        if (result != Z_OK)
            return Fail(result == Z_MEM_ERROR ? Result::Failed : Result::Damaged, "Fail to read file in compressed file",
                        name, ZipErrorText(result));
    }
    return CheckCopy(entry, written, crc);
}

EntryExtractor::Result EntryExtractor::CheckCopy(const ZipArchive::Entry& entry, uint64_t written, unsigned long crc) {
    const std::string& name = entry.name;
    if (written != entry.info.uncompressed_size)
        return Fail(Result::Damaged, "Fail to read file in compressed file", name,
                    std::to_string(written) + " of " + std::to_string(entry.info.uncompressed_size) + " bytes");
    if (crc != entry.info.crc)
        return Fail(Result::Damaged, "Fail to read file in compressed file", name, ZipErrorText(UNZ_CRCERROR));
    return Result::Extracted;
}
