/*
 * Fetches the closing part of an archive split into volumes, and keeps it in a file for later use.
 * Read lets a ZipDirectoryProbe say which ranges it needs, gets them through the caller's
 * RangeRead, and then reads the tail in one piece. ReadRemote and ReadLocal serve such ranges from
 * servers or from disk, treating the volumes as one run of bytes. Save and Load share TailHeader,
 * which ties a stored tail to the volume sizes it was made for.
 */
#include "download/archive_tail_reader.h"

#include "download/zip_directory_probe.h"
#include "net/range_reader.h"
#include "platform/file_replacer.h"
#include "platform/unique_fd.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <fstream>
#include <iterator>
#include <unistd.h>

std::shared_ptr<ArchiveTail> ArchiveTailReader::Read(const std::vector<uint64_t>& volumeSizes, const RangeRead& read,
                                                     std::string& problem) {
    auto tail = std::make_shared<ArchiveTail>();
    tail->volumeSizes = volumeSizes;
    const uint64_t size = tail->ArchiveSize();
    ZipDirectoryProbe probe(size);
    // The probe drives the loop: each Feed may change its state or the range it asks for next. A
    // failed read ends everything with nullptr and the reader's own problem text.
    while (probe.GetState() == ZipDirectoryProbe::State::Reading) {
        const ZipDirectoryProbe::Range range = probe.Next();
        std::string bytes;
        if (!read(range.offset, range.length, bytes, problem)) return nullptr;
        probe.Feed(bytes);
    }
    if (probe.GetState() != ZipDirectoryProbe::State::Done) {
        problem = probe.Problem();
        return nullptr;
    }
    tail->start = probe.TailStart();
    tail->directoryStart = probe.DirectoryStart();
    if (!read(tail->start, size - tail->start, tail->bytes, problem)) return nullptr;
    // A read can succeed with fewer bytes than asked, as ReadRemote and ReadLocal do when a volume
    // is short, so the length is checked here.
    if (tail->bytes.size() != size - tail->start) {
        problem = "the archive is shorter than announced";
        return nullptr;
    }
    return tail;
}

bool ArchiveTailReader::ReadRemote(const std::vector<RemoteVolume>& volumes, uint64_t offset, uint64_t length,
                                   std::string& bytes, std::string& problem,
                                   const std::shared_ptr<ConnectionShare>& share, const std::atomic<bool>& cancel) {
    RangeReader reader(share);
    bytes.clear();
    uint64_t start = 0;
    for (const RemoteVolume& volume : volumes) {
        const uint64_t end = start + volume.size;
        // Takes the volumes that overlap the wanted range. With sizes 100, 100 and 50, offset 180
        // and length 40, the second volume gives 20 bytes from its byte 80 and the third gives 20
        // from its byte 0.
        if (offset < end && offset + length > start) {
            const uint64_t from = std::max(offset, start), to = std::min(offset + length, end);
            std::string piece;
            if (reader.Read(volume.url, from - start, to - from, piece, problem, cancel) != RangeReader::Result::Read) {
                if (problem.empty()) problem = "the server does not serve ranges";
                return false;
            }
            bytes += piece;
            // Stopping here keeps the bytes contiguous: adding the next volume would close the gap
            // and shift everything after it. The caller sees the shortfall in the size of bytes.
            if (piece.size() < to - from) return true;  // the volume is shorter than announced
        }
        start = end;
    }
    return true;
}

bool ArchiveTailReader::ReadLocal(const std::vector<std::string>& paths, const std::vector<uint64_t>& sizes,
                                  uint64_t offset, uint64_t length, std::string& bytes, std::string& problem) {
    bytes.clear();
    uint64_t start = 0;
    // Paths and sizes are matched by position, and the shorter list sets the end. The overlap is
    // worked out as in ReadRemote.
    for (size_t v = 0; v < paths.size() && v < sizes.size(); ++v) {
        const uint64_t end = start + sizes[v];
        if (offset < end && offset + length > start) {
            const uint64_t from = std::max(offset, start), to = std::min(offset + length, end);
            UniqueFd fd(::open(paths[v].c_str(), O_RDONLY | O_CLOEXEC));
            if (fd.Get() < 0) {
                problem = paths[v] + ": " + std::strerror(errno);
                return false;
            }
            std::string piece(static_cast<size_t>(to - from), '\0');
            size_t got = 0;
            while (got < piece.size()) {
                // pread may deliver less than asked, so the loop continues from got; a call
                // interrupted by a signal is repeated.
                const ssize_t n = ::pread(fd.Get(), &piece[got], piece.size() - got, static_cast<off_t>(from - start + got));
                if (n < 0 && errno == EINTR) continue;
                if (n <= 0) break;
                got += static_cast<size_t>(n);
            }
            // Cuts off the zero filling that was not overwritten, so it cannot pass for archive
            // data.
            piece.resize(got);
            bytes += piece;
            if (got < to - from) return true;
        }
        start = end;
    }
    return true;
}

namespace {

// For volumes of 100, 100 and 50 bytes with tail and directory both at 210, the line reads:
// brambleton-directory 1 210 210 100,100,50. Load scans for the same wording, so a change here has
// to be made there too.
std::string TailHeader(const ArchiveTail& tail) {
    std::string sizes;
    for (uint64_t size : tail.volumeSizes) sizes += (sizes.empty() ? "" : ",") + std::to_string(size);
    return "brambleton-directory 1 " + std::to_string(tail.start) + " " + std::to_string(tail.directoryStart) + " " +
           sizes + "\n";
}

}  // namespace

bool ArchiveTailReader::Save(const ArchiveTail& tail, const std::string& path, std::string& problem) {
    const std::string bytes = TailHeader(tail) + tail.bytes;
    // Replace answers with the failure's text, so on success problem ends up empty.
    const wxString failure = FileReplacer::Replace(wxString::FromUTF8(path), bytes.data(), bytes.size(), 0644);
    problem = std::string(failure.utf8_str());
    return failure.empty();
}

// Returns nullptr for a file that is absent, malformed or made for other volume sizes, without
// telling these apart.
std::shared_ptr<ArchiveTail> ArchiveTailReader::Load(const std::string& path, const std::vector<uint64_t>& volumeSizes) {
    std::ifstream in(path, std::ios::binary);
    if (!in) return nullptr;
    std::string header;
    if (!std::getline(in, header)) return nullptr;
    auto tail = std::make_shared<ArchiveTail>();
    tail->volumeSizes = volumeSizes;
    unsigned long long start = 0, directory = 0;
    char sizes[4096] = {0};
    // The width 4095 leaves room for the closing zero in the buffer. The scanned sizes are not
    // used further; the field just has to be present.
    if (std::sscanf(header.c_str(), "brambleton-directory 1 %llu %llu %4095s", &start, &directory, sizes) != 3)
        return nullptr;
    tail->start = start;
    tail->directoryStart = directory;
    // The header is rebuilt from the caller's sizes and compared whole, which also refuses extra
    // text and numbers written differently. getline removed the line end, so it is added back.
    if (TailHeader(*tail) != header + "\n") return nullptr;  // another archive
    tail->bytes.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    // The first test keeps the subtraction from wrapping below zero. An archive of 250 bytes with
    // its tail at 210 must have exactly 40 bytes here, so a truncated file is refused.
    if (tail->start > tail->ArchiveSize() || tail->bytes.size() != tail->ArchiveSize() - tail->start) return nullptr;
    return tail;
}
