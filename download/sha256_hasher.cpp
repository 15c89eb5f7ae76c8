/*
 * Feeds bytes to an OpenSSL digest context and renders the result as hex. An error in setup or
 * feeding sticks in failed: Update then ignores its input and HexDigest answers "" until a Reset
 * succeeds.
 */
#include "download/sha256_hasher.h"

#include <cctype>

Sha256Hasher::Sha256Hasher() : context(EVP_MD_CTX_new()) { Reset(); }

void Sha256Hasher::Reset() {
    // The null test comes first, so a context that could not be allocated is not passed to
    // OpenSSL.
    failed = !context || EVP_DigestInit_ex(context.get(), EVP_sha256(), nullptr) != 1;
}

void Sha256Hasher::Update(const void* bytes, size_t length) {
    if (failed || length == 0) return;
    failed = EVP_DigestUpdate(context.get(), bytes, length) != 1;
}

std::string Sha256Hasher::HexDigest() const {
    if (failed) return std::string();
    // Finishing consumes a context: finish a copy, so feeding may go on.
    CHandle<EVP_MD_CTX, EVP_MD_CTX_free> copy(EVP_MD_CTX_new());
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    if (!copy || EVP_MD_CTX_copy_ex(copy.get(), context.get()) != 1 ||
        EVP_DigestFinal_ex(copy.get(), digest, &length) != 1)
        return std::string();
    static const char kDigits[] = "0123456789abcdef";
    std::string hex;
    hex.reserve(length * 2);
    for (unsigned int i = 0; i < length; ++i) {
        // High half first: byte 0xa7 becomes "a7".
        hex += kDigits[digest[i] >> 4];
        hex += kDigits[digest[i] & 0x0f];
    }
    return hex;
}

bool Sha256Hasher::IsHexDigest(const std::string& text) {
    if (text.size() != 64) return false;
    // The cast matters: isxdigit is undefined for negative values, which a plain char may hold.
    for (char c : text)
        if (!std::isxdigit(static_cast<unsigned char>(c))) return false;
    return true;
}
