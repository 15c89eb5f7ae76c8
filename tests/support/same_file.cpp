/*
 * Compares sizes first, so matching data costs two digests and a size mismatch needs them only for
 * the message.
 */
#include "support/same_file.h"

#include "support/sha256_hex.h"

::testing::AssertionResult SameFile(const std::string& got, const std::string& want) {
    if (got.size() == want.size() && Sha256Hex(got) == Sha256Hex(want)) return ::testing::AssertionSuccess();
    // If one is a prefix of the other, this ends at the shorter length: "abc" against "abcd" gives
    // 3.
    size_t at = 0;
    while (at < got.size() && at < want.size() && got[at] == want[at]) ++at;
    return ::testing::AssertionFailure() << "file has " << got.size() << " bytes (sha256 " << Sha256Hex(got)
                                         << "), expected " << want.size() << " (sha256 " << Sha256Hex(want)
                                         << "); first difference at byte " << at;
}
