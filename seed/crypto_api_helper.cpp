#include "seed/crypto_api_helper.h"

#include <wx/log.h>

#include <openssl/bn.h>
#include <openssl/core_names.h>
#include <openssl/evp.h>
#include <openssl/hmac.h>
#include <openssl/param_build.h>
#include <openssl/rsa.h>

#include <algorithm>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <functional>
#include <mutex>
#include <set>

const char* const CCryptoAPIHelper::kTraceMask = "seedcrypto";

namespace {

struct ProviderRow {
    const char* name;
    int type;
    bool newKeySet;
};

// Tried in this order; the rows that create a key set need option 0x1. Both
// names stand for the one OpenSSL implementation, so the first two rows are
// the ones that answer.
const ProviderRow kProviders[] = {
    {"Microsoft Enhanced RSA and AES Cryptographic Provider", 24, false},
    {"Microsoft Enhanced RSA and AES Cryptographic Provider", 24, true},
    {"Microsoft Enhanced RSA and AES Cryptographic Provider (Prototype)", 24, false},
    {"Microsoft Enhanced RSA and AES Cryptographic Provider (Prototype)", 24, true},
};

const unsigned char kEncryptionLabel[] = "encryption";          // hashed with its zero: 11 bytes
const unsigned char kAuthenticationLabel[] = "authentication";  // 15 bytes

constexpr size_t kIvSize = 16;
constexpr size_t kHmacSize = 20;
constexpr size_t kSha1Size = 20;

// Key containers exist only in this process: the acquire / release contract
// holds, nothing is written to disk.
std::mutex& ContainerMutex() {
    static std::mutex mutex;
    return mutex;
}
std::set<std::string>& Containers() {
    static std::set<std::string> containers;
    return containers;
}

bool ValidKeySize(size_t size) { return size == 16 || size == 24 || size == 32; }

struct MdCtxFree {
    void operator()(EVP_MD_CTX* ctx) const { EVP_MD_CTX_free(ctx); }
};
struct CipherCtxFree {
    void operator()(EVP_CIPHER_CTX* ctx) const { EVP_CIPHER_CTX_free(ctx); }
};
struct PkeyFree {
    void operator()(EVP_PKEY* key) const { EVP_PKEY_free(key); }
};
struct PkeyCtxFree {
    void operator()(EVP_PKEY_CTX* ctx) const { EVP_PKEY_CTX_free(ctx); }
};
struct BnFree {
    void operator()(BIGNUM* bn) const { BN_free(bn); }
};
struct ParamBldFree {
    void operator()(OSSL_PARAM_BLD* bld) const { OSSL_PARAM_BLD_free(bld); }
};
struct ParamFree {
    void operator()(OSSL_PARAM* params) const { OSSL_PARAM_free(params); }
};

uint32_t ReadLe32(const unsigned char* p) {
    return uint32_t(p[0]) | (uint32_t(p[1]) << 8) | (uint32_t(p[2]) << 16) | (uint32_t(p[3]) << 24);
}

bool Sha1(const unsigned char* data, size_t length, unsigned char out[kSha1Size]) {
    unsigned int size = 0;
    return EVP_Digest(data, length, out, &size, EVP_sha1(), nullptr) == 1 && size == kSha1Size;
}

}  // namespace

struct CCryptoAPIHelper::AesKey {
    std::vector<unsigned char> material;
    unsigned char iv[kIvSize] = {};
    bool cbc = true;
};

struct CCryptoAPIHelper::PublicKey {
    std::unique_ptr<EVP_PKEY, PkeyFree> key;
    size_t modulusBytes = 0;
};

CCryptoAPIHelper::CCryptoAPIHelper(int optionBits) : options(optionBits) {}

CCryptoAPIHelper::~CCryptoAPIHelper() {
    try {
        Release(0);
        containerName.reset();
        ivSet = false;
    } catch (...) {
    }
}

void CCryptoAPIHelper::Trace(const char* format, ...) const {
    char text[1280];
    va_list args;
    va_start(args, format);
    std::vsnprintf(text, sizeof text, format, args);
    va_end(args);
    wxLogTrace(kTraceMask, "%s", text);
}

bool CCryptoAPIHelper::ContainerExists(const std::string& container) {
    std::lock_guard<std::mutex> guard(ContainerMutex());
    return Containers().count(container) != 0;
}

bool CCryptoAPIHelper::Acquire(const std::string& container) {
    Release(0);
    providerIndex = -1;
    containerName.reset();
    ivSet = false;

    uint32_t error = kBadKeyset;
    {
        std::lock_guard<std::mutex> guard(ContainerMutex());
        std::set<std::string>& containers = Containers();
        for (int row = 0; row < 4; ++row) {
            if (kProviders[row].newKeySet && !(options & kCreateKeySet)) continue;
            const bool exists = containers.count(container) != 0;
            if (kProviders[row].newKeySet) {
                if (exists) {
                    error = kExists;
                    continue;
                }
                containers.insert(container);
            } else if (!exists) {
                error = kBadKeyset;
                continue;
            }
            providerIndex = row;
            break;
        }
    }
    if (providerIndex < 0) {
        lastError = error;
        Trace("CryptAcquireContext failed - %s (0x%x)", ErrorName(error), error);
        return false;
    }
    provider = true;
    containerName = std::make_unique<std::string>(container);
    return true;
}

bool CCryptoAPIHelper::Release(uint32_t flags) {
    encryptionKey.reset();
    authenticationKey.reset();
    publicKey.reset();
    bool result = true;
    if (provider) {
        // CryptReleaseContext takes no flags: anything else is refused, but
        // the context is gone all the same.
        if (flags != 0) {
            lastError = kBadFlags;
            result = false;
        }
        provider = false;
    }
    if ((options & kDeleteKeySetOnRelease) && providerIndex != -1 && containerName) {
        std::lock_guard<std::mutex> guard(ContainerMutex());
        Containers().erase(*containerName);
    }
    return result;
}

bool CCryptoAPIHelper::ImportKey(const unsigned char* blob, size_t length) {
    if (!provider) {
        lastError = 0x80090001;  // NTE_BAD_UID
        Trace("CryptImportKey failed - %s (0x%x)", ErrorName(lastError), lastError);
        return false;
    }
    publicKey.reset();

    // BLOBHEADER (type, version, reserved, algorithm) then RSAPUBKEY (magic,
    // bit length, exponent) then the modulus, least significant byte first.
    uint32_t error = 0;
    uint32_t bits = 0;
    if (!blob || length < 20) {
        error = kBadData;
    } else if (blob[0] != 0x06) {
        error = 0x8009000A;  // NTE_BAD_TYPE
    } else if (blob[1] != 0x02) {
        error = 0x80090007;  // NTE_BAD_VER
    } else if (ReadLe32(blob + 4) != 0x0000A400 && ReadLe32(blob + 4) != 0x00002400) {
        error = 0x80090008;  // NTE_BAD_ALGID
    } else if (ReadLe32(blob + 8) != 0x31415352) {
        error = kBadData;
    } else {
        bits = ReadLe32(blob + 12);
        if (bits == 0 || bits % 8 != 0 || bits > 16384 || length < 20 + bits / 8) error = kBadLen;
    }

    auto key = std::make_unique<PublicKey>();
    if (error == 0) {
        const size_t modulusBytes = bits / 8;
        std::unique_ptr<BIGNUM, BnFree> n(BN_lebin2bn(blob + 20, int(modulusBytes), nullptr));
        std::unique_ptr<BIGNUM, BnFree> e(BN_new());
        std::unique_ptr<OSSL_PARAM_BLD, ParamBldFree> bld(OSSL_PARAM_BLD_new());
        std::unique_ptr<OSSL_PARAM, ParamFree> params;
        if (n && e && bld && BN_set_word(e.get(), ReadLe32(blob + 16)) == 1 &&
            OSSL_PARAM_BLD_push_BN(bld.get(), OSSL_PKEY_PARAM_RSA_N, n.get()) == 1 &&
            OSSL_PARAM_BLD_push_BN(bld.get(), OSSL_PKEY_PARAM_RSA_E, e.get()) == 1) {
            params.reset(OSSL_PARAM_BLD_to_param(bld.get()));
        }
        std::unique_ptr<EVP_PKEY_CTX, PkeyCtxFree> ctx(EVP_PKEY_CTX_new_from_name(nullptr, "RSA", nullptr));
        EVP_PKEY* raw = nullptr;
        if (params && ctx && EVP_PKEY_fromdata_init(ctx.get()) == 1 &&
            EVP_PKEY_fromdata(ctx.get(), &raw, EVP_PKEY_PUBLIC_KEY, params.get()) == 1) {
            key->key.reset(raw);
            key->modulusBytes = modulusBytes;
        } else {
            error = kBadData;
        }
    }
    if (error != 0) {
        lastError = error;
        Trace("CryptImportKey failed - %s (0x%x)", ErrorName(error), error);
        return false;
    }
    publicKey = std::move(key);
    return true;
}

bool CCryptoAPIHelper::PublicEncrypt(const unsigned char* data, size_t length, std::vector<unsigned char>& out) {
    out.clear();
    if (!provider || !publicKey) {
        lastError = kBadKey;
        Trace("CryptEncrypt for determine size failed - %s (0x%x)", ErrorName(lastError), lastError);
        return false;
    }
    const size_t size = publicKey->modulusBytes;
    // PKCS #1 v1.5 needs at least 11 bytes of padding.
    if ((!data && length != 0) || length + 11 > size) {
        lastError = kBadLen;
        Trace("CryptEncrypt failed - %s (0x%x)", ErrorName(lastError), lastError);
        return false;
    }
    std::vector<unsigned char> buffer(size);
    size_t written = size;
    std::unique_ptr<EVP_PKEY_CTX, PkeyCtxFree> ctx(EVP_PKEY_CTX_new_from_pkey(nullptr, publicKey->key.get(), nullptr));
    if (!ctx || EVP_PKEY_encrypt_init(ctx.get()) != 1 ||
        EVP_PKEY_CTX_set_rsa_padding(ctx.get(), RSA_PKCS1_PADDING) != 1 ||
        EVP_PKEY_encrypt(ctx.get(), buffer.data(), &written, data, length) != 1 || written != size) {
        lastError = kFail;
        Trace("CryptEncrypt failed - %s (0x%x)", ErrorName(lastError), lastError);
        return false;
    }
    // CryptoAPI byte order: least significant byte first.
    std::reverse(buffer.begin(), buffer.end());
    out.swap(buffer);
    return true;
}

bool CCryptoAPIHelper::SetKeyWithIv(const unsigned char* key, size_t keySize, const unsigned char* iv,
                                    size_t ivSize) {
    const char* failure = nullptr;
    if (!provider) {
        failure = "SetKeyWithIv: Provider is not valid";
    } else if (!key) {
        failure = "SetKeyWithIv: Key buffer is not valid";
    } else if (!ValidKeySize(keySize)) {
        failure = "SetKeyWithIv: Key size is not valid";
    } else if (!iv) {
        failure = "SetKeyWithIv: IV buffer is not valid";
    } else if (ivSize != kIvSize) {
        failure = "SetKeyWithIv: IV size is not valid";
    }
    if (failure) {
        lastError = kInvalidParameter;
        Trace("%s", failure);
        return false;
    }
    if (!SetKey(key, keySize)) {
        Trace("SetKeyWithIv: SetKey failed");
        return false;
    }
    if (!SetIv(iv, ivSize)) {
        Trace("SetKeyWithIv: SetIv failed");
        return false;
    }
    return true;
}

void CCryptoAPIHelper::DestroySessionKeys() {
    encryptionKey.reset();
    authenticationKey.reset();
    ivSet = false;
}

bool CCryptoAPIHelper::SetKey(const unsigned char* key, size_t keySize) {
    DestroySessionKeys();
    const char* failure = nullptr;
    if (!provider) {
        failure = "SetKey: Provider is not valid";
    } else if (!key) {
        failure = "SetKey: Key buffer is NULL";
    } else if (!ValidKeySize(keySize)) {
        failure = "SetKey: Key size is not valid";
    }
    if (failure) {
        lastError = kInvalidParameter;
        Trace("%s", failure);
        return false;
    }

    auto encryption = std::make_unique<AesKey>();
    if (!DeriveKey(key, keySize, kEncryptionLabel, sizeof kEncryptionLabel, encryption->material)) {
        Trace("SetKey: unable to derive encryption key");
        return false;
    }
    // A derived key starts in CBC mode with a zero IV; the mode is set again
    // explicitly, as the collector's protocol requires CBC.
    encryption->cbc = true;
    auto authentication = std::make_unique<AesKey>();
    if (!DeriveKey(key, keySize, kAuthenticationLabel, sizeof kAuthenticationLabel, authentication->material)) {
        Trace("SetKey: unable to derive authentication key");
        return false;
    }
    encryptionKey = std::move(encryption);
    authenticationKey = std::move(authentication);
    return true;
}

bool CCryptoAPIHelper::SetIv(const unsigned char* iv, size_t ivSize) {
    const char* failure = nullptr;
    if (!encryptionKey) {
        failure = "SetIv: key is not valid";
    } else if (!iv) {
        failure = "SetIv: IV buffer is NULL";
    } else if (ivSize != kIvSize) {
        failure = "SetIv: IV block size is not valid";
    }
    if (failure) {
        lastError = kInvalidParameter;
        Trace("%s", failure);
        return false;
    }
    std::memcpy(encryptionKey->iv, iv, kIvSize);
    encryptionKey->cbc = true;
    ivSet = true;
    return true;
}

bool CCryptoAPIHelper::DeriveKey(const unsigned char* key, size_t keySize, const unsigned char* label,
                                 size_t labelLength, std::vector<unsigned char>& derived) {
    const char* failure = nullptr;
    if (!provider) {
        failure = "DeriveKey: Provider is not valid";
    } else if (!key) {
        failure = "DeriveKey: Key buffer is NULL";
    } else if (!ValidKeySize(keySize)) {
        failure = "DeriveKey: Key size is not valid";
    } else if (!label) {
        failure = "DeriveKey: label buffer is NULL";
    }
    if (failure) {
        lastError = kInvalidParameter;
        Trace("%s", failure);
        return false;
    }

    std::unique_ptr<EVP_MD_CTX, MdCtxFree> hash(EVP_MD_CTX_new());
    if (!hash || EVP_DigestInit_ex(hash.get(), EVP_sha1(), nullptr) != 1) {
        lastError = kFail;
        Trace("DeriveKey: Unable to obtain hash");
        return false;
    }
    if (EVP_DigestUpdate(hash.get(), key, keySize) != 1) {
        lastError = kFail;
        Trace("DeriveKey: Unable to hash master key");
        return false;
    }
    const uint32_t length32 = static_cast<uint32_t>(labelLength);
    const unsigned char lengthBytes[4] = {static_cast<unsigned char>(length32), static_cast<unsigned char>(length32 >> 8),
                                          static_cast<unsigned char>(length32 >> 16),
                                          static_cast<unsigned char>(length32 >> 24)};
    if (EVP_DigestUpdate(hash.get(), lengthBytes, sizeof lengthBytes) != 1) {
        lastError = kFail;
        Trace("DeriveKey: Unable to hash size of label");
        return false;
    }
    if (EVP_DigestUpdate(hash.get(), label, labelLength) != 1) {
        lastError = kFail;
        Trace("DeriveKey: Unable to hash label");
        return false;
    }

    // The CryptoAPI derivation of a key longer than the hash: the hash value
    // XORed into a block of 0x36 and one of 0x5C, each block hashed, the two
    // results joined and cut to the key length.
    unsigned char h[kSha1Size];
    unsigned int hLength = 0;
    unsigned char inner[64];
    unsigned char outer[64];
    unsigned char joined[2 * kSha1Size];
    bool ok = EVP_DigestFinal_ex(hash.get(), h, &hLength) == 1 && hLength == kSha1Size;
    if (ok) {
        std::memset(inner, 0x36, sizeof inner);
        std::memset(outer, 0x5C, sizeof outer);
        for (size_t i = 0; i < kSha1Size; ++i) {
            inner[i] ^= h[i];
            outer[i] ^= h[i];
        }
        ok = Sha1(inner, sizeof inner, joined) && Sha1(outer, sizeof outer, joined + kSha1Size);
    }
    if (!ok) {
        lastError = kFail;
        Trace("DeriveKey: Unable to derive CAPI key");
        return false;
    }
    derived.assign(joined, joined + keySize);
    return true;
}

size_t CCryptoAPIHelper::EncryptedSize(size_t plainLength) { return (plainLength & ~size_t(15)) + 16 + kHmacSize; }

bool CCryptoAPIHelper::EncryptInPlace(unsigned char* buffer, size_t size, size_t plainLength, size_t& outLength) {
    outLength = 0;
    if (!encryptionKey) {
        lastError = kBadKey;
        Trace("Encrypt(1): Key is not valid");
        return false;
    }
    if (!buffer) {
        lastError = kErrorInvalidUserBuffer;
        Trace("Encrypt(1): Buffer is NULL");
        return false;
    }
    if (size < EncryptedSize(plainLength)) {
        lastError = kBufferTooSmall;
        Trace("Encrypt(1): Buffer is too small");
        return false;
    }
    if (!ivSet) {
        lastError = kInvalidParameter;
        Trace("Encrypt(1): IV has not been set");
        return false;
    }
    if (!authenticationKey) {
        lastError = kBadKey;
        Trace("Encrypt(1): unable to create HMAC hash");
        return false;
    }

    // The HMAC covers the plaintext, so it is taken before the buffer is
    // overwritten by the ciphertext.
    unsigned char mac[EVP_MAX_MD_SIZE];
    unsigned int macLength = 0;
    const std::vector<unsigned char>& macKey = authenticationKey->material;
    if (!HMAC(EVP_sha1(), macKey.data(), int(macKey.size()), buffer, plainLength, mac, &macLength)) {
        lastError = kFail;
        Trace("Encrypt(1): unable to set SHA1 HMAC");
        return false;
    }

    const EVP_CIPHER* cipher = nullptr;
    switch (encryptionKey->material.size()) {
    case 16: cipher = EVP_aes_128_cbc(); break;
    case 24: cipher = EVP_aes_192_cbc(); break;
    default: cipher = EVP_aes_256_cbc(); break;
    }
    std::vector<unsigned char> ciphertext(plainLength + 16);
    int updateLength = 0;
    int finalLength = 0;
    std::unique_ptr<EVP_CIPHER_CTX, CipherCtxFree> ctx(EVP_CIPHER_CTX_new());
    const bool encrypted =
        ctx && EVP_EncryptInit_ex(ctx.get(), cipher, nullptr, encryptionKey->material.data(), encryptionKey->iv) == 1 &&
        EVP_EncryptUpdate(ctx.get(), ciphertext.data(), &updateLength, buffer, int(plainLength)) == 1 &&
        EVP_EncryptFinal_ex(ctx.get(), ciphertext.data() + updateLength, &finalLength) == 1;
    if (!encrypted) {
        lastError = kFail;
        Trace("Encrypt(1): CryptEncrypt failed - %s (0x%x)", ErrorName(lastError), lastError);
        return false;
    }
    const size_t cipherLength = size_t(updateLength) + size_t(finalLength);
    if (macLength != kHmacSize) {
        lastError = kBadHash;
        Trace("Encrypt(1): unexpected HMAC size");
        return false;
    }
    std::memcpy(buffer, ciphertext.data(), cipherLength);
    std::memcpy(buffer + cipherLength, mac, kHmacSize);
    outLength = cipherLength + kHmacSize;
    lastError = 0;
    return true;
}

bool CCryptoAPIHelper::Encrypt(const unsigned char* plain, size_t plainLength, unsigned char* cipher,
                               size_t& cipherLength) {
    const size_t capacity = cipherLength;
    cipherLength = 0;
    if (!plain && plainLength != 0) {
        lastError = kErrorInvalidUserBuffer;
        Trace("Encrypt(2): Plain text buffer is not valid");
        return false;
    }
    if (!cipher) {
        lastError = kErrorInvalidUserBuffer;
        Trace("Encrypt(2): Cipher text buffer is not valid");
        return false;
    }
    if (plain && plainLength != 0 && capacity != 0) {
        const std::less<const unsigned char*> before;
        const bool separate = !before(plain, cipher + capacity) || !before(cipher, plain + plainLength);
        if (!separate) {
            lastError = kBuffersOverlap;
            Trace("Encrypt(2): Buffers overlap");
            return false;
        }
    }
    if (capacity < plainLength) {
        lastError = kBufferTooSmall;
        Trace("Encrypt(2): Unable to prepare plaintext buffer");
        return false;
    }
    if (plainLength != 0) std::memcpy(cipher, plain, plainLength);
    size_t written = 0;
    if (!EncryptInPlace(cipher, capacity, plainLength, written)) {
        Trace("Encrypt(2): Encryption failed - %s (0x%x)", ErrorName(lastError), lastError);
        return false;
    }
    cipherLength = written;
    lastError = 0;
    return true;
}

const char* CCryptoAPIHelper::ErrorName(uint32_t code) {
    switch (code) {
    case 5: return "ERROR_ACCESS_DENIED";
    case 6: return "ERROR_INVALID_HANDLE";
    case 55: return "ERROR_DEV_NOT_EXIST";
    case 87: return "ERROR_INVALID_PARAMETER";
    case 234: return "ERROR_MORE_DATA";
    case 1008: return "ERROR_NO_TOKEN";
    default: break;
    }
    static const char* const kNte[] = {
        "NTE_BAD_UID",              // 0x80090001
        "NTE_BAD_HASH",             // 0x80090002
        "NTE_BAD_KEY",              // 0x80090003
        "NTE_BAD_LEN",              // 0x80090004
        "NTE_BAD_DATA",             // 0x80090005
        nullptr,                    // 0x80090006
        "NTE_BAD_VER",              // 0x80090007
        "NTE_BAD_ALGID",            // 0x80090008
        "NTE_BAD_FLAGS",            // 0x80090009
        "NTE_BAD_TYPE",             // 0x8009000A
        "NTE_BAD_KEY_STATE",        // 0x8009000B
        "NTE_BAD_HASH_STATE",       // 0x8009000C
        "NTE_NO_KEY",               // 0x8009000D
        "NTE_NO_MEMORY",            // 0x8009000E
        "NTE_EXISTS",               // 0x8009000F
        "NTE_PERM",                 // 0x80090010
        "NTE_NOT_FOUND",            // 0x80090011
        "NTE_DOUBLE_ENCRYPT",       // 0x80090012
        "NTE_BAD_PROVIDER",         // 0x80090013
        "NTE_BAD_PROV_TYPE",        // 0x80090014
        nullptr,                    // 0x80090015
        "NTE_BAD_KEYSET",           // 0x80090016
        "NTE_PROV_TYPE_NOT_DEF",    // 0x80090017
        "NTE_PROV_TYPE_ENTRY_BAD",  // 0x80090018
        "NTE_KEYSET_NOT_DEF",       // 0x80090019
        "NTE_KEYSET_ENTRY_BAD",     // 0x8009001A
        nullptr,                    // 0x8009001B
        nullptr,                    // 0x8009001C
        nullptr,                    // 0x8009001D
        nullptr,                    // 0x8009001E
        "NTE_BAD_KEYSET_PARAM",     // 0x8009001F
        "NTE_FAIL",                 // 0x80090020
        "NTE_SYS_ERR",              // 0x80090021
        "NTE_SILENT_CONTEXT",       // 0x80090022
        nullptr,                    // 0x80090023
        nullptr,                    // 0x80090024
        "NTE_FIXEDPARAMETER",       // 0x80090025
        "NTE_INVALID_HANDLE",       // 0x80090026
        "NTE_INVALID_PARAMETER",    // 0x80090027
        "NTE_BUFFER_TOO_SMALL",     // 0x80090028
        nullptr,                    // 0x80090029
        nullptr,                    // 0x8009002A
        "NTE_BUFFERS_OVERLAP",      // 0x8009002B
        "NTE_DECRYPTION_FAILURE",   // 0x8009002C
        "NTE_INTERNAL_ERROR",       // 0x8009002D
    };
    if (code >= 0x80090001u && code <= 0x8009002Du) {
        const char* name = kNte[code - 0x80090001u];
        if (name) return name;
    }
    return "Unknown";
}
