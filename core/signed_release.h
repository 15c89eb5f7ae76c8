#pragma once

#include <cstdint>
#include <string>

// What a document's verified signature file says about it: its release, its
// expiry and a digest of everything the signature covers (release, expiry
// and bytes), which tells two signings of one release apart.
struct SignedRelease {
    uint64_t release = 0;
    std::string expires;      // YYYY-MM-DD
    long long expiresDay = 0;  // days since 1970-01-01
    std::string digest;       // SHA-256 of the signed bytes, lower-case hex
};
