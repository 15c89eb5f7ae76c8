/*
 * Builds a zip around one logical position that runs through the whole archive, whether or not it
 * is cut into volumes. Write maps that position to a file and an offset inside it, while Skip only
 * advances it and so leaves a hole. Each Add method writes a local header, then the data, and
 * keeps a record. Finish turns the records into the central directory and end records and sets the
 * file lengths, so it has to come last.
 */
#include "support/big_zip.h"

#include <zlib.h>

#include <algorithm>
#include <cstdio>
#include <fcntl.h>
#include <stdexcept>
#include <unistd.h>

namespace {

// All ones in a 32-bit zip field means "look in the zip64 data", so a value equal to this must
// move there too; hence the >= tests.
constexpr uint64_t kMax32 = 0xFFFFFFFF;
constexpr uint64_t kUnit = 1 << 20;
// An empty last block with fixed codes: ends a deflate stream.
const std::string kFinalBlock("\x03\x00", 2);

// Appends the low `size` bytes of value, lowest first, as zip wants: 0x04034B50 in 4 bytes becomes
// 50 4B 03 04.
void Put(std::string& out, uint64_t value, unsigned size) {
    for (unsigned i = 0; i < size; ++i) out += static_cast<char>((value >> (8 * i)) & 0xFF);
}

// `size` zeros deflated as a stream of their own that is not the last one
// and ends on a byte boundary (a full flush): such pieces can follow each
// other, as none refers back to bytes before it.
std::string DeflatePiece(uint64_t size) {
    const std::string zeros(size, '\0');
    z_stream z{};
    // Negative window bits give raw deflate without the zlib header and trailer, the form zip
    // entries hold.
    if (deflateInit2(&z, 6, Z_DEFLATED, -MAX_WBITS, 8, Z_DEFAULT_STRATEGY) != Z_OK) throw std::runtime_error("deflate");
    // The extra 64 bytes leave room for the flush marker on top of the bound.
    std::string out(deflateBound(&z, size) + 64, '\0');
    z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(zeros.data()));
    z.avail_in = static_cast<uInt>(zeros.size());
    z.next_out = reinterpret_cast<Bytef*>(&out[0]);
    z.avail_out = static_cast<uInt>(out.size());
    const int flushed = deflate(&z, Z_FULL_FLUSH);
    out.resize(out.size() - z.avail_out);
    // zlib reports a stream dropped before Z_FINISH as an error here, so success is judged by the
    // flush result instead.
    deflateEnd(&z);
    if (flushed != Z_OK) throw std::runtime_error("deflate");
    return out;
}

}  // namespace

BigZip::BigZip(const std::string& path_, uint64_t volumeSize_) : path(path_), volumeSize(volumeSize_) {}

// Joins the CRC of one zero unit to itself once per whole unit, then adds the remainder: 2.5 MiB
// takes two joins of 1 MiB and one of 512 KiB. Size 0 gives 0, the CRC of no data.
uint32_t BigZip::ZeroCrc(uint64_t size) {
    static const std::string zeros(kUnit, '\0');
    static const uLong unitCrc = crc32_z(0, reinterpret_cast<const Bytef*>(zeros.data()), kUnit);
    uLong crc = 0;
    for (uint64_t done = 0; done + kUnit <= size; done += kUnit) crc = crc32_combine64(crc, unitCrc, kUnit);
    const uint64_t rest = size % kUnit;
    if (rest) {
        const uLong restCrc = crc32_z(0, reinterpret_cast<const Bytef*>(zeros.data()), rest);
        crc = crc32_combine64(crc, restCrc, static_cast<off64_t>(rest));
    }
    return static_cast<uint32_t>(crc);
}

void BigZip::Write(const std::string& bytes) {
    size_t done = 0;
    while (done < bytes.size()) {
        const uint64_t at = position + done;
        const size_t volume = volumeSize ? static_cast<size_t>(at / volumeSize) : 0;
        const uint64_t inside = volumeSize ? at % volumeSize : at;
        // Stops at the volume's end. With volumes of 100 bytes, 120 bytes at position 250 become
        // 50 bytes at offset 50 of files[2] and 70 at the start of files[3].
        const size_t length = static_cast<size_t>(
            volumeSize ? std::min<uint64_t>(bytes.size() - done, volumeSize - inside) : bytes.size() - done);
        OpenVolumes(volume + 1);
        if (::pwrite(files[volume].Get(), bytes.data() + done, length, static_cast<off_t>(inside)) !=
            static_cast<ssize_t>(length))
            throw std::runtime_error("cannot write " + names[volume]);
        done += length;
    }
    position += bytes.size();
}

// Creates the missing volumes in order, including those a skip has jumped over, so that files[i]
// and names[i] stay a pair and the suffix is i + 1.
void BigZip::OpenVolumes(size_t count) {
    while (files.size() < count) {
        char suffix[16] = "";
        if (volumeSize) std::snprintf(suffix, sizeof suffix, ".%03zu", files.size() + 1);
        names.push_back(path + suffix);
        files.emplace_back(::open(names.back().c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644));
        if (files.back().Get() < 0) throw std::runtime_error("cannot create " + names.back());
    }
}

void BigZip::LocalHeader(const Record& r) {
    // One large size is enough to move both, since the local field has to carry the pair.
    const bool zip64 = r.size >= kMax32 || r.compressed >= kMax32;
    std::string header;
    Put(header, 0x04034B50, 4);
    Put(header, zip64 ? 45 : 20, 2);
    Put(header, 0, 2);  // flags
    Put(header, r.method, 2);
    Put(header, 0, 2);     // time
    // Day 1 plus month 1 shifted left by 5, with year 0: 1 January 1980. A plain 0 would have no
    // valid day or month.
    Put(header, 0x21, 2);  // date
    Put(header, r.crc, 4);
    Put(header, zip64 ? kMax32 : r.compressed, 4);
    Put(header, zip64 ? kMax32 : r.size, 4);
    Put(header, r.name.size(), 2);
    // Two bytes of id, two of length and two 8-byte sizes.
    Put(header, zip64 ? 20 : 0, 2);
    header += r.name;
    if (zip64) {
        // In a local header the zip64 field holds both sizes.
        Put(header, 1, 2);
        Put(header, 16, 2);
        Put(header, r.size, 8);
        Put(header, r.compressed, 8);
    }
    Write(header);
}

void BigZip::AddStoredZeros(const std::string& name, uint64_t size) {
    // The offset must point at the local header, so position is taken before LocalHeader moves it.
    Record r{name, 0, ZeroCrc(size), size, size, position};
    LocalHeader(r);
    Skip(size);
    records.push_back(r);
    expected.push_back({name, size, r.crc});
}

void BigZip::AddDeflatedZeros(const std::string& name, uint64_t size) {
    static const std::string unit = DeflatePiece(kUnit);
    const std::string rest = size % kUnit ? DeflatePiece(size % kUnit) : std::string();
    const uint64_t units = size / kUnit;
    // The header precedes the data and carries the compressed size, so that size is worked out
    // from the piece lengths before anything is written.
    Record r{name, 8, ZeroCrc(size), units * unit.size() + rest.size() + kFinalBlock.size(), size, position};
    LocalHeader(r);
    std::string batch;
    // Batches cut the number of writes: 300 units go out as one batch and 44 single pieces.
    for (int i = 0; i < 256; ++i) batch += unit;
    uint64_t left = units;
    for (; left >= 256; left -= 256) Write(batch);
    for (; left > 0; --left) Write(unit);
    Write(rest + kFinalBlock);
    records.push_back(r);
    expected.push_back({name, size, r.crc});
}

void BigZip::AddStored(const std::string& name, const std::string& data) {
    const uint32_t crc =
        static_cast<uint32_t>(crc32_z(0, reinterpret_cast<const Bytef*>(data.data()), data.size()));
    Record r{name, 0, crc, data.size(), data.size(), position};
    LocalHeader(r);
    Write(data);
    records.push_back(r);
    expected.push_back({name, data.size(), crc});
}

std::vector<std::string> BigZip::Finish() {
    const uint64_t start = position;
    std::string directory;
    for (const Record& r : records) {
        std::string extra;
        // The order is fixed, and only values whose 32-bit slot is all ones may appear, since
        // readers pair them up by that. A 100-byte entry at offset 5 GiB gets an 8-byte field with
        // just the offset.
        if (r.size >= kMax32) Put(extra, r.size, 8);
        if (r.compressed >= kMax32) Put(extra, r.compressed, 8);
        if (r.offset >= kMax32) Put(extra, r.offset, 8);
        std::string field;
        if (!extra.empty()) {
            Put(field, 1, 2);
            Put(field, extra.size(), 2);
            field += extra;
        }
        Put(directory, 0x02014B50, 4);
        // The high byte 3 marks a Unix host, which makes the upper half of the external attributes
        // below count as a file mode.
        Put(directory, (3 << 8) | 45, 2);
        Put(directory, field.empty() ? 20 : 45, 2);
        Put(directory, 0, 2);
        Put(directory, r.method, 2);
        Put(directory, 0, 2);
        Put(directory, 0x21, 2);
        Put(directory, r.crc, 4);
        Put(directory, std::min(r.compressed, kMax32), 4);
        Put(directory, std::min(r.size, kMax32), 4);
        Put(directory, r.name.size(), 2);
        Put(directory, field.size(), 2);
        Put(directory, 0, 2);  // comment
        Put(directory, 0, 2);  // disk
        Put(directory, 0, 2);  // internal attributes
        Put(directory, 0100644u << 16, 4);
        Put(directory, std::min(r.offset, kMax32), 4);
        directory += r.name;
        directory += field;
        // Writing in parts keeps memory small with many entries; the directory size is measured
        // from position afterwards, so it is unaffected.
        if (directory.size() >= (1 << 20)) {
            Write(directory);
            directory.clear();
        }
    }
    Write(directory);
    const uint64_t size = position - start, count = records.size();
    std::string end;
    // 0xFFFF is itself the marker in the 16-bit count, so 65535 entries already need the zip64
    // records.
    if (count >= 0xFFFF || start >= kMax32 || size >= kMax32) {
        const uint64_t record = position;
        Put(end, 0x06064B50, 4);
        // Counts the bytes after this length field: 2 + 2 + 4 + 4 + 4 * 8.
        Put(end, 44, 8);
        Put(end, (3 << 8) | 45, 2);
        Put(end, 45, 2);
        Put(end, 0, 4);
        Put(end, 0, 4);
        Put(end, count, 8);
        Put(end, count, 8);
        Put(end, size, 8);
        Put(end, start, 8);
        Put(end, 0x07064B50, 4);
        Put(end, 0, 4);
        Put(end, record, 8);
        // One disk in total, even with volumes: they are plain cuts of a single archive, and
        // offsets run across the joined files.
        Put(end, 1, 4);
    }
    Put(end, 0x06054B50, 4);
    Put(end, 0, 2);
    Put(end, 0, 2);
    Put(end, std::min<uint64_t>(count, 0xFFFF), 2);
    Put(end, std::min<uint64_t>(count, 0xFFFF), 2);
    Put(end, std::min(size, kMax32), 4);
    Put(end, std::min(start, kMax32), 4);
    Put(end, 0, 2);
    Write(end);
    // A volume inside a hole still exists; holes at the end of a volume
    // still count to its length.
    if (volumeSize) OpenVolumes(static_cast<size_t>((position + volumeSize - 1) / volumeSize));
    for (size_t i = 0; i < files.size(); ++i) {
        // Full length for each volume but the last, which gets what remains: position 370 with
        // volumes of 100 gives 100, 100, 100 and 70.
        const uint64_t length = volumeSize ? std::min(volumeSize, position - i * volumeSize) : position;
        if (::ftruncate(files[i].Get(), static_cast<off_t>(length)) != 0)
            throw std::runtime_error("cannot size " + names[i]);
    }
    // Nothing may be added after this: with the list empty, the next Write would open the files
    // again and truncate them.
    files.clear();
    return names;
}
