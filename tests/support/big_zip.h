#pragma once

#include "platform/unique_fd.h"

#include <cstdint>
#include <string>
#include <vector>

// Writes zip archives of real size past 4 GiB that take little room on
// disk: stored zeros are left as holes (a sparse file), deflated zeros are
// one small, self-contained deflate piece repeated. The zip64 records are
// written exactly where the format asks for them: an extended-information
// field for each size or offset of 4 GiB and more, the zip64 end records
// when the directory starts past 4 GiB or holds more than 65 534 entries.
//
// With a volume size the archive is cut into path.001, path.002, ... of
// that size while it is written (the last one shorter).
class BigZip {
public:
    struct Expected {
        std::string name;
        uint64_t size;
        uint32_t crc;
    };

    explicit BigZip(const std::string& path, uint64_t volumeSize = 0);

    void AddStoredZeros(const std::string& name, uint64_t size);
    void AddDeflatedZeros(const std::string& name, uint64_t size);
    void AddStored(const std::string& name, const std::string& data);
    // Writes the directory and the end records; answers the files written
    // (one, or the volumes in order).
    std::vector<std::string> Finish();

    const std::vector<Expected>& Entries() const { return expected; }

    // CRC-32 of `size` zero bytes, without reading them.
    static uint32_t ZeroCrc(uint64_t size);

private:
    struct Record {
        std::string name;
        uint16_t method;
        uint32_t crc;
        uint64_t compressed;
        uint64_t size;
        uint64_t offset;
    };

    void OpenVolumes(size_t count);
    void Write(const std::string& bytes);
    void Skip(uint64_t length) { position += length; }
    void LocalHeader(const Record& record);

    std::string path;
    uint64_t volumeSize;
    std::vector<UniqueFd> files;
    std::vector<std::string> names;
    uint64_t position = 0;
    std::vector<Record> records;
    std::vector<Expected> expected;
};
