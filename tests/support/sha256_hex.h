#pragma once

#include <openssl/evp.h>

#include <cstdio>
#include <string>

// The SHA-256 digest of data in lower-case hex, computed in one call: what
// the tests compare files and streamed digests against.
inline std::string Sha256Hex(const std::string& data) {
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    EVP_Digest(data.data(), data.size(), digest, &length, EVP_sha256(), nullptr);
    std::string hex;
    char two[3];
    for (unsigned int i = 0; i < length; ++i) {
        std::snprintf(two, sizeof two, "%02x", digest[i]);
        hex += two;
    }
    return hex;
}
