#pragma once

#include "download/sha256_hasher.h"

#include <condition_variable>
#include <cstddef>
#include <deque>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

// SHA-256 of a stream, digested on a thread of its own so that the feeding
// thread (the download) does not wait for it. Fed bytes are copied into
// 1 MiB chunks; a full chunk goes to the digest thread, at most a few at a
// time (the feeder waits when they are all taken: memory stays bounded). A
// stream shorter than one chunk is digested on the feeding thread and
// starts no thread. The digest thread ends when the digest is read.
//
// One feeding thread; every call is made from it.
class ParallelSha256 {
public:
    static constexpr size_t kChunk = 1 << 20;
    static constexpr size_t kChunks = 4;

    ParallelSha256();
    ~ParallelSha256();
    ParallelSha256(const ParallelSha256&) = delete;
    ParallelSha256& operator=(const ParallelSha256&) = delete;

    // Starts over with no bytes.
    void Reset();
    void Update(const void* bytes, size_t length);
    // The digest of everything fed since the last Reset (64 lower-case
    // hexadecimal digits, "" when the digest routine failed). Waits for the
    // chunks under way; feeding may go on afterwards.
    std::string HexDigest();

private:
    void Submit();
    // Waits until the digest thread has taken every chunk in, then ends it.
    void Drain();
    void Run();

    Sha256Hasher hasher;  // the digest thread's while it runs
    std::vector<char> filling;
    std::mutex mutex;
    std::condition_variable changed;
    std::deque<std::vector<char>> queued;  // guarded by mutex
    std::vector<std::vector<char>> spare;  // guarded by mutex
    size_t chunksOut = 0;                  // chunks that exist, guarded by mutex
    bool busy = false;                     // the digest thread holds a chunk
    bool ending = false;
    std::thread digester;
};
