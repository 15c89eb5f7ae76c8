/*
 * Reads, checks and writes the text form of a block map. ParseChecked tests the expected digest,
 * hashes the text and only then calls Parse, which takes the header apart, works out from its two
 * sizes how many digests must follow, and gathers them into one string without separators.
 * Refusals go through Refuse, which gives the reason to callers that asked for it, and no partly
 * read map is returned.
 */
#include "download/block_map.h"

#include "download/sha256_hasher.h"

#include <algorithm>

namespace {
const char kMagic[] = "brambleton-blocks 1 ";

bool IsLowerHex(std::string_view text) {
    return std::all_of(text.begin(), text.end(), [](char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'); });
}

std::optional<BlockMap> Refuse(std::string* reason, const std::string& why) {
    if (reason) *reason = why;
    return std::nullopt;
}
}  // namespace

BlockMap::BlockMap(uint64_t blockSize_, uint64_t fileSize_, std::string digests_)
    : blockSize(blockSize_), fileSize(fileSize_), digests(std::move(digests_)) {}

// A lone 0 is a number, 007 is not. On failure value may hold the digits read so far: 12x leaves
// 12.
bool BlockMap::ParseDecimal(std::string_view text, uint64_t& value) {
    // 19 digits always fit: no overflow to check.
    if (text.empty() || text.size() > 19 || (text[0] == '0' && text.size() > 1)) return false;
    value = 0;
    for (char c : text) {
        if (c < '0' || c > '9') return false;
        value = value * 10 + static_cast<uint64_t>(c - '0');
    }
    return true;
}

// Rounds up by the remainder instead of adding blockSize - 1 first, which could overflow for a
// size near the top of the range. 10 bytes in blocks of 4 make 2 + 1 = 3.
uint64_t BlockMap::CountFor(uint64_t fileSize, uint64_t blockSize) {
    return fileSize / blockSize + (fileSize % blockSize != 0 ? 1 : 0);
}

BlockMap::Range BlockMap::Span(size_t i) const {
    const uint64_t start = static_cast<uint64_t>(i) * blockSize;
    return Range(start, std::min(fileSize, start + blockSize));
}

std::optional<BlockMap> BlockMap::Parse(std::string_view text, std::string* reason) {
    if (text.size() > kMaxMapBytes)
        return Refuse(reason, "longer than " + std::to_string(kMaxMapBytes) + " bytes");
    const size_t headerEnd = text.find('\n');
    if (headerEnd == std::string_view::npos) return Refuse(reason, "no header line");
    std::string_view header = text.substr(0, headerEnd);
    if (!header.empty() && header.back() == '\r') return Refuse(reason, "line 1 ends in a carriage return");
    const size_t magicLength = sizeof(kMagic) - 1;
    if (header.substr(0, magicLength) != kMagic)
        return Refuse(reason, "line 1 is not a \"brambleton-blocks 1\" header");
    header.remove_prefix(magicLength);
    const size_t space = header.find(' ');
    const std::string_view first = header.substr(0, space);
    const std::string_view second = space == std::string_view::npos ? std::string_view() : header.substr(space + 1);
    uint64_t blockSize = 0;
    uint64_t fileSize = 0;
    if (first.substr(0, 11) != "block-size=" || !ParseDecimal(first.substr(11), blockSize))
        return Refuse(reason, "line 1 has no block-size=<number>");
    // The number has to fill the rest of the line, so a further field or a trailing space is
    // refused here.
    if (second.substr(0, 10) != "file-size=" || !ParseDecimal(second.substr(10), fileSize))
        return Refuse(reason, "line 1 has no file-size=<number> after the block size");
    // This has to come before CountFor, which divides by the block size.
    if (blockSize < kMinBlockSize || blockSize > kMaxBlockSize)
        return Refuse(reason, "block size " + std::to_string(blockSize) + " is outside " +
                                  std::to_string(kMinBlockSize) + " to " + std::to_string(kMaxBlockSize));
    const uint64_t count = CountFor(fileSize, blockSize);
    std::string_view body = text.substr(headerEnd + 1);
    // Each line is a digest and its line feed; a count that cannot fit the
    // cap is refused before anything is kept.
    if (count > kMaxMapBytes / (kDigestLength + 1))
        return Refuse(reason, "file size " + std::to_string(fileSize) + " needs more blocks than a map may hold");
    std::string digests;
    // At most 16 MiB / 65 = 258,111 blocks get this far, so the product stays below 16 MiB.
    digests.reserve(static_cast<size_t>(count) * kDigestLength);
    for (uint64_t i = 0; !body.empty(); ++i) {
        const std::string line = "line " + std::to_string(i + 2);
        const size_t end = body.find('\n');
        const std::string_view digest = body.substr(0, end);
        if (i >= count)
            return Refuse(reason, line + ": more digests than the " + std::to_string(count) + " blocks of " +
                                      std::to_string(fileSize) + " bytes");
        // Without a line feed, end + 1 would wrap to 0, nothing would be removed from body and the
        // loop would not end.
        if (end == std::string_view::npos) return Refuse(reason, line + " has no line feed at its end");
        if (!digest.empty() && digest.back() == '\r') return Refuse(reason, line + " ends in a carriage return");
        if (digest.size() != kDigestLength || !IsLowerHex(digest))
            return Refuse(reason, line + " is not 64 lower-case hexadecimal digits");
        digests.append(digest.data(), digest.size());
        body.remove_prefix(end + 1);
    }
    // Surplus digests were refused in the loop, so only a shortfall is left to find here, such as
    // 2 digests for 3 blocks.
    if (digests.size() != count * kDigestLength)
        return Refuse(reason, std::to_string(digests.size() / kDigestLength) + " digests for the " +
                                  std::to_string(count) + " blocks of " + std::to_string(fileSize) + " bytes");
    return BlockMap(blockSize, fileSize, std::move(digests));
}

std::optional<BlockMap> BlockMap::ParseChecked(std::string_view text, const std::string& attribute,
                                               std::string* reason) {
    std::string expected = attribute;
    // Only A to F are folded; other characters stay as they are for the check that follows.
    std::transform(expected.begin(), expected.end(), expected.begin(),
                   [](unsigned char c) { return static_cast<char>(c >= 'A' && c <= 'F' ? c - 'A' + 'a' : c); });
    if (!Sha256Hasher::IsHexDigest(expected)) return Refuse(reason, "the blocks attribute is not a SHA-256 digest");
    // The digest first: bytes the publisher did not sign are not even parsed.
    if (text.size() > kMaxMapBytes)
        return Refuse(reason, "longer than " + std::to_string(kMaxMapBytes) + " bytes");
    if (DigestOf(text) != expected) return Refuse(reason, "its SHA-256 is not the one the configuration names");
    return Parse(text, reason);
}

std::string BlockMap::DigestOf(std::string_view text) {
    Sha256Hasher hasher;
    hasher.Update(text.data(), text.size());
    return hasher.HexDigest();
}

// Checks nothing itself: Parse takes the result only if the sizes are in range and digests holds
// CountFor entries of the right form.
std::string BlockMap::Format(uint64_t blockSize, uint64_t fileSize, const std::vector<std::string>& digests) {
    std::string text = std::string(kMagic) + "block-size=" + std::to_string(blockSize) +
                       " file-size=" + std::to_string(fileSize) + "\n";
    for (const std::string& digest : digests) text += digest + "\n";
    return text;
}
