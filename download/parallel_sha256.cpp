#include "download/parallel_sha256.h"

#include <algorithm>

ParallelSha256::ParallelSha256() = default;

ParallelSha256::~ParallelSha256() { Drain(); }

void ParallelSha256::Reset() {
    Drain();
    filling = std::vector<char>();
    hasher.Reset();
}

void ParallelSha256::Update(const void* bytes, size_t length) {
    const char* from = static_cast<const char*>(bytes);
    while (length > 0) {
        if (filling.capacity() < kChunk) filling.reserve(kChunk);
        const size_t take = std::min(length, kChunk - filling.size());
        filling.insert(filling.end(), from, from + take);
        from += take;
        length -= take;
        if (filling.size() == kChunk) Submit();
    }
}

void ParallelSha256::Submit() {
    std::unique_lock<std::mutex> lock(mutex);
    if (!digester.joinable()) {
        ending = false;
        digester = std::thread(&ParallelSha256::Run, this);
    }
    queued.push_back(std::move(filling));
    ++chunksOut;
    changed.notify_all();
    // A new chunk for the feeder: a spare one, or a new one while there are
    // fewer than kChunks in all; otherwise wait for the digest thread to
    // give one back.
    changed.wait(lock, [this] { return !spare.empty() || chunksOut < kChunks; });
    if (!spare.empty()) {
        filling = std::move(spare.back());
        spare.pop_back();
        --chunksOut;
    } else {
        filling = std::vector<char>();
    }
    filling.clear();
}

void ParallelSha256::Run() {
    std::unique_lock<std::mutex> lock(mutex);
    for (;;) {
        changed.wait(lock, [this] { return !queued.empty() || ending; });
        if (queued.empty()) return;
        std::vector<char> chunk = std::move(queued.front());
        queued.pop_front();
        busy = true;
        lock.unlock();
        hasher.Update(chunk.data(), chunk.size());
        lock.lock();
        busy = false;
        spare.push_back(std::move(chunk));
        changed.notify_all();
    }
}

void ParallelSha256::Drain() {
    {
        std::unique_lock<std::mutex> lock(mutex);
        if (!digester.joinable()) return;
        changed.wait(lock, [this] { return queued.empty() && !busy; });
        ending = true;
        changed.notify_all();
    }
    digester.join();
    // Idle items keep no chunks: a run may have many checked files.
    spare.clear();
    chunksOut = 0;
}

std::string ParallelSha256::HexDigest() {
    Drain();
    // The partial chunk is digested here; it stays digested, so the next
    // bytes continue the same stream.
    hasher.Update(filling.data(), filling.size());
    filling = std::vector<char>();
    return hasher.HexDigest();
}
