#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

// The SHA-256 of each block of one package file, as the publisher's tool
// writes it beside the file ("FILE.blocks"), so a bad byte costs one block
// instead of the whole file. The text, byte for byte:
//
//   brambleton-blocks 1 block-size=<B> file-size=<S>\n
//   <64 lower-case hexadecimal digits>\n      one line per block, in order
//
// B and S are decimal without sign or leading zeros; there are exactly
// ceil(S / B) digest lines (none for an empty file); the last block is
// shorter when B does not divide S. Nothing else: no blank lines, no
// carriage returns, no comments. The configuration names the SHA-256 of
// these exact bytes, so the signature covers every block.
class BlockMap {
public:
    using Range = std::pair<uint64_t, uint64_t>;  // [first, second)

    static constexpr uint64_t kDefaultBlockSize = 1u << 20;
    // Smaller blocks make a map too long to fetch whole; larger ones make a
    // bad byte cost too much again.
    static constexpr uint64_t kMinBlockSize = 64u << 10;
    static constexpr uint64_t kMaxBlockSize = 64u << 20;
    // A map longer than this is refused before it is read whole (about
    // 258,000 blocks: 250 GiB in 1 MiB blocks).
    static constexpr size_t kMaxMapBytes = 16u << 20;
    static constexpr size_t kDigestLength = 64;

    // The map of text, or nothing with *reason saying what is wrong (the
    // first fault found, with its line).
    static std::optional<BlockMap> Parse(std::string_view text, std::string* reason);
    // The map of text when its SHA-256 is `attribute` (64 hexadecimal digits
    // in either case), else nothing with *reason.
    static std::optional<BlockMap> ParseChecked(std::string_view text, const std::string& attribute,
                                                std::string* reason);
    // The SHA-256 of the map's bytes: the value of the file's "blocks"
    // attribute.
    static std::string DigestOf(std::string_view text);
    // The text of a map. digests: one lower-case hex digest per block.
    static std::string Format(uint64_t blockSize, uint64_t fileSize, const std::vector<std::string>& digests);
    // How many blocks a file of fileSize has in blocks of blockSize (> 0).
    static uint64_t CountFor(uint64_t fileSize, uint64_t blockSize);
    // A decimal number without sign or leading zero, as the header and the
    // crash state write them.
    static bool ParseDecimal(std::string_view text, uint64_t& value);

    uint64_t BlockSize() const { return blockSize; }
    uint64_t FileSize() const { return fileSize; }
    size_t Count() const { return digests.size() / kDigestLength; }
    // Block i's digest (i < Count()), 64 lower-case hexadecimal digits.
    std::string_view Digest(size_t i) const { return std::string_view(digests).substr(i * kDigestLength, kDigestLength); }
    // The bytes of the file that block i covers.
    Range Span(size_t i) const;

private:
    BlockMap(uint64_t blockSize, uint64_t fileSize, std::string digests);

    uint64_t blockSize;
    uint64_t fileSize;
    std::string digests;  // Count() digests back to back
};
