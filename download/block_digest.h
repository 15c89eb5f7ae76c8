#pragma once

#include <cstdint>
#include <string>

// The SHA-256 (64 lower-case hexadecimal digits) of `length` bytes at
// `offset` of the open file fd, read back from the disk with pread so the
// check sees what was written, whichever connection wrote it, and leaves
// the file position alone (other threads write the same descriptor). ""
// with *error set when the bytes cannot all be read (a short file counts).
std::string ReadBlockDigest(int fd, uint64_t offset, uint64_t length, std::string* error);
