#pragma once

#include "log/c_handle.h"

#include <openssl/evp.h>

#include <cstddef>
#include <memory>
#include <string>

// SHA-256 over bytes fed in pieces, for checking a file as it arrives.
// Owns its digest context; copying is not allowed.
class Sha256Hasher {
public:
    Sha256Hasher();
    Sha256Hasher(const Sha256Hasher&) = delete;
    Sha256Hasher& operator=(const Sha256Hasher&) = delete;

    // Starts over with no bytes.
    void Reset();
    void Update(const void* bytes, size_t length);
    // The digest of everything fed since the last Reset, as 64 lower-case
    // hexadecimal digits; the state is left as it was. "" when the digest
    // routine fails.
    std::string HexDigest() const;

    // True when text is 64 hexadecimal digits (either case).
    static bool IsHexDigest(const std::string& text);

private:
    CHandle<EVP_MD_CTX, EVP_MD_CTX_free> context;
    bool failed = false;
};
