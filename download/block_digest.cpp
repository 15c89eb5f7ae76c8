/*
 * Feeds a range of an open file, piece by piece, to a SHA-256 hasher and returns the hexadecimal
 * digest. A failed read and a failed hasher both give an empty string, with the reason in *error
 * if the caller passed one.
 */
#include "download/block_digest.h"

#include "download/sha256_hasher.h"

#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <vector>

std::string ReadBlockDigest(int fd, uint64_t offset, uint64_t length, std::string* error) {
    // A fixed buffer: a block's size never decides the memory taken.
    std::vector<char> buffer(std::min<uint64_t>(length, 256u << 10));
    Sha256Hasher hasher;
    uint64_t done = 0;
    while (done < length) {
        const size_t want = static_cast<size_t>(std::min<uint64_t>(buffer.size(), length - done));
        // pread may return less than asked, so the next offset follows from the bytes really read.
        const ssize_t got = pread(fd, buffer.data(), want, static_cast<off_t>(offset + done));
        if (got < 0 && errno == EINTR) continue;
        if (got <= 0) {
            if (error)
                *error = got < 0 ? std::string(std::strerror(errno))
                                 : "the file ends at " + std::to_string(offset + done) + ", inside the block";
            return std::string();
        }
        hasher.Update(buffer.data(), static_cast<size_t>(got));
        done += static_cast<uint64_t>(got);
    }
    std::string digest = hasher.HexDigest();
    if (digest.empty() && error) *error = "the digest routine failed";
    return digest;
}
