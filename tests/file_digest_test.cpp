// The SHA-256 digests that check downloaded files, against OpenSSL's
// one-shot digest of the same bytes, for every way of feeding them.

#include "download/parallel_sha256.h"
#include "download/sha256_hasher.h"
#include "support/sha256_hex.h"
#include "support/random_bytes.h"

#include <gtest/gtest.h>
#include <openssl/evp.h>

#include <algorithm>
#include <cstdio>
#include <string>
#include <vector>

namespace {

TEST(Sha256Hasher, KnownDigestsAndTheDigestForm) {
    Sha256Hasher hasher;
    EXPECT_EQ(hasher.HexDigest(), "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
    hasher.Update("abc", 3);
    EXPECT_EQ(hasher.HexDigest(), "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
    EXPECT_EQ(hasher.HexDigest(), "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad")
        << "reading the digest leaves the state";
    hasher.Reset();
    EXPECT_EQ(hasher.HexDigest(), Sha256Hex(""));

    EXPECT_TRUE(Sha256Hasher::IsHexDigest(std::string(64, 'a')));
    EXPECT_TRUE(Sha256Hasher::IsHexDigest("BA7816BF8F01CFEA414140DE5DAE2223B00361A396177A9CB410FF61F20015AD"));
    EXPECT_FALSE(Sha256Hasher::IsHexDigest(std::string(63, 'a')));
    EXPECT_FALSE(Sha256Hasher::IsHexDigest(std::string(65, 'a')));
    EXPECT_FALSE(Sha256Hasher::IsHexDigest(std::string(63, 'a') + "g"));
    EXPECT_FALSE(Sha256Hasher::IsHexDigest(""));
}

// The digest thread must see the chunks in order, whole, and nothing twice,
// however the bytes come: blocks smaller and larger than a chunk, a stream
// that never fills one, one that ends exactly on a chunk boundary.
TEST(ParallelSha256, SameDigestAsOneShotForEveryFeeding) {
    const size_t chunk = ParallelSha256::kChunk;
    struct Case {
        const char* name;
        size_t total;
        size_t block;
    } cases[] = {
        {"empty", 0, 1},
        {"small in one block", 1000, 1000},
        {"under a chunk in 16 KB blocks", chunk - 1, 16384},
        {"exactly one chunk", chunk, 16384},
        {"exactly the chunk pool", chunk * ParallelSha256::kChunks, 65536},
        {"many chunks in odd blocks", chunk * 9 + 12345, 16331},
        {"blocks larger than a chunk", chunk * 5 + 7, chunk * 2 + 3},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string data = RandomBytes(c.total, 7);
        ParallelSha256 hasher;
        for (size_t at = 0; at < data.size(); at += c.block)
            hasher.Update(data.data() + at, std::min(c.block, data.size() - at));
        EXPECT_EQ(hasher.HexDigest(), Sha256Hex(data));
    }
}

TEST(ParallelSha256, DigestMidwayThenGoOnAndReset) {
    const std::string data = RandomBytes(ParallelSha256::kChunk * 3 + 500, 8);
    const size_t half = data.size() / 2;
    ParallelSha256 hasher;
    hasher.Update(data.data(), half);
    EXPECT_EQ(hasher.HexDigest(), Sha256Hex(data.substr(0, half)));
    hasher.Update(data.data() + half, data.size() - half);
    EXPECT_EQ(hasher.HexDigest(), Sha256Hex(data));

    hasher.Update(data.data(), ParallelSha256::kChunk * 2);  // under way when reset
    hasher.Reset();
    hasher.Update("abc", 3);
    EXPECT_EQ(hasher.HexDigest(), Sha256Hex("abc"));
}

}  // namespace
