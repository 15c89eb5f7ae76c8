#include "seed/crypto_api_helper.h"

#include "log/c_handle.h"

#include <wx/log.h>

#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/hmac.h>
#include <openssl/pem.h>
#include <openssl/rsa.h>

#include <algorithm>
#include <climits>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <functional>

const char* const CCryptoAPIHelper::kTraceMask = "seedcrypto";

namespace {

// The sizeof of each label, closing zero included, is hashed as its length as well, so counting
// with strlen instead would give other session keys.
const unsigned char kEncryptionLabel[] = "encryption";          // hashed with its zero: 11 bytes
const unsigned char kAuthenticationLabel[] = "authentication";  // 15 bytes

constexpr size_t kIvSize = 16;
constexpr size_t kHmacSize = 20;
constexpr size_t kSha1Size = 20;

bool ValidKeySize(size_t size) { return size == 16 || size == 24 || size == 32; }

// Built byte by byte, so host byte order and alignment do not matter: 00 A4 00 00 reads as
// 0x0000A400.
uint32_t ReadLe32(const unsigned char* p) {
    return uint32_t(p[0]) | (uint32_t(p[1]) << 8) | (uint32_t(p[2]) << 16) | (uint32_t(p[3]) << 24);
}

// The reason OpenSSL gave for the last failure, for the diagnostics; the
// error queue is emptied so that the next failure starts clean.
const char* LibraryReason() {
    const unsigned long code = ERR_peek_last_error();
    const char* reason = code ? ERR_reason_error_string(code) : nullptr;
    ERR_clear_error();
    return reason ? reason : "no library reason";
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
    CHandle<EVP_PKEY, EVP_PKEY_free> key;
    size_t modulusBytes = 0;
};

// Constructor and destructor are defined here because the unique_ptr members need the complete
// AesKey and PublicKey, which the header only declares.
CCryptoAPIHelper::CCryptoAPIHelper() = default;

CCryptoAPIHelper::~CCryptoAPIHelper() = default;

void CCryptoAPIHelper::Trace(const char* format, ...) const {
    char text[1280];
    va_list args;
    va_start(args, format);
    std::vsnprintf(text, sizeof text, format, args);
    va_end(args);
    wxLogTrace(kTraceMask, "%s", text);
}

bool CCryptoAPIHelper::Acquire(const std::string&) {
    Release();
    provider = true;
    return true;
}

void CCryptoAPIHelper::Release() {
    encryptionKey.reset();
    authenticationKey.reset();
    publicKey.reset();
    ivSet = false;
    provider = false;
}

bool CCryptoAPIHelper::ImportKey(const unsigned char* blob, size_t length) {
    if (!provider) {
        lastError = kBadUid;
        Trace("CryptImportKey failed - helper not acquired (0x%x)", lastError);
        return false;
    }
    // The old key goes before the new blob is looked at, so after a failed import PublicEncrypt
    // refuses instead of using the earlier key.
    publicKey.reset();

    // OpenSSL reads the PUBLICKEYBLOB (header, RSA1 magic, bit length,
    // exponent, little-endian modulus) and refuses private, short and
    // malformed blobs; it leaves the key algorithm of the header unread, so
    // that check (RSA key exchange or signature) stays here.
    uint32_t error = 0;
    auto key = std::make_unique<PublicKey>();
    // The algorithm sits in bytes 4 to 7, so 8 bytes must be there before it is read; the upper
    // limit keeps the cast to long exact.
    if (!blob || length < 8 || length > size_t(LONG_MAX)) {
        error = kBadData;
    } else if (const uint32_t algorithm = ReadLe32(blob + 4); algorithm != 0x0000A400 && algorithm != 0x00002400) {
        error = kBadAlgId;
    } else {
        const unsigned char* read = blob;
        key->key.reset(b2i_PublicKey(&read, long(length)));
        // This blob format can also carry DSS keys, so the parsed key is asked for its type too.
        if (!key->key || !EVP_PKEY_is_a(key->key.get(), "RSA") || EVP_PKEY_get_size(key->key.get()) <= 0) {
            error = kBadData;
        } else {
            key->modulusBytes = size_t(EVP_PKEY_get_size(key->key.get()));
        }
    }
    if (error != 0) {
        lastError = error;
        Trace("CryptImportKey failed - %s (0x%x)", LibraryReason(), error);
        return false;
    }
    publicKey = std::move(key);
    return true;
}

// out is emptied before data is read, so data must not point into it, and a failure leaves it
// empty. The padding is random: equal messages give different results of the same length.
bool CCryptoAPIHelper::PublicEncrypt(const unsigned char* data, size_t length, std::vector<unsigned char>& out) {
    out.clear();
    if (!provider || !publicKey) {
        lastError = kBadKey;
        Trace("CryptEncrypt for determine size failed - no public key (0x%x)", lastError);
        return false;
    }
    // This is both the ciphertext length and the limit for the message: with 256 bytes, a message
    // of 245 passes (245 + 11 = 256) and one of 246 ends with kBadLen.
    const size_t size = publicKey->modulusBytes;
    // PKCS #1 v1.5 needs at least 11 bytes of padding.
    if ((!data && length != 0) || length + 11 > size) {
        lastError = kBadLen;
        Trace("CryptEncrypt failed - message too long for the key (0x%x)", lastError);
        return false;
    }
    std::vector<unsigned char> buffer(size);
    size_t written = size;
    CHandle<EVP_PKEY_CTX, EVP_PKEY_CTX_free> ctx(EVP_PKEY_CTX_new_from_pkey(nullptr, publicKey->key.get(), nullptr));
    if (!ctx || EVP_PKEY_encrypt_init(ctx.get()) != 1 ||
        EVP_PKEY_CTX_set_rsa_padding(ctx.get(), RSA_PKCS1_PADDING) != 1 ||
        EVP_PKEY_encrypt(ctx.get(), buffer.data(), &written, data, length) != 1 || written != size) {
        lastError = kFail;
        Trace("CryptEncrypt failed - %s (0x%x)", LibraryReason(), lastError);
        return false;
    }
    // CryptoAPI byte order: least significant byte first.
    std::reverse(buffer.begin(), buffer.end());
    out.swap(buffer);
    return true;
}

// Every argument is checked up front because SetKey destroys the present keys at once; a wrong IV
// size would otherwise cost a working session. Once SetKey is reached the old keys are gone, even
// if the derivation then fails.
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

// The old session keys go even when the arguments are then refused. After success the IV is still
// missing, and EncryptInPlace refuses to work until SetIv has been called.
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

    // Both keys are built in locals and installed together at the end, so a failed second
    // derivation never leaves half a pair.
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

// Needs SetKey first, as the IV is stored in the encryption key, and a later SetKey forgets it.
// Each encryption starts from this stored IV again; the last ciphertext block is not carried over
// to the next call.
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
    // cppcheck-suppress nullPointerRedundantCheck ; a null iv returned above
    std::memcpy(encryptionKey->iv, iv, kIvSize);
    encryptionKey->cbc = true;
    ivSet = true;
    return true;
}

// Hashes key, label length and label in this order, then stretches the 20-byte hash to 40 bytes
// and cuts it. Of the members only lastError can change, and derived is written at the very end,
// so a failure leaves it as it was.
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

    CHandle<EVP_MD_CTX, EVP_MD_CTX_free> hash(EVP_MD_CTX_new());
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
    // Split by hand to be little-endian on any host: the 11-byte label gives 0B 00 00 00, the
    // 15-byte one 0F 00 00 00.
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
        // Only the first 20 bytes of each block take the hash; the other 44 keep their filling. A
        // hash byte FF turns 36 into C9 and 5C into A3.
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
    // A 16-byte key lies within the first digest, a 24-byte key takes 20 + 4 bytes and a 32-byte
    // key 20 + 12; the size check above keeps keySize within the 40 bytes joined.
    derived.assign(joined, joined + keySize);
    return true;
}

// PKCS #7 adds 1 to 16 bytes, a whole block when the length is already a multiple of 16. So 5
// bytes need 0 + 16 + 20 = 36, and 16 bytes need 16 + 16 + 20 = 52.
size_t CCryptoAPIHelper::EncryptedSize(size_t plainLength) { return (plainLength & ~size_t(15)) + 16 + kHmacSize; }

// The ciphertext is built in a vector of its own and copied back only when everything has worked,
// so a failure leaves buffer unchanged and outLength at 0.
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
    CHandle<EVP_CIPHER_CTX, EVP_CIPHER_CTX_free> ctx(EVP_CIPHER_CTX_new());
    // The order in this chain matters: Final writes behind what Update gave out and so needs
    // updateLength. For 20 bytes Update writes 16 and Final the padded last block of 16, which
    // with the HMAC makes 52.
    const bool encrypted =
        ctx && EVP_EncryptInit_ex(ctx.get(), cipher, nullptr, encryptionKey->material.data(), encryptionKey->iv) == 1 &&
        EVP_EncryptUpdate(ctx.get(), ciphertext.data(), &updateLength, buffer, int(plainLength)) == 1 &&
        EVP_EncryptFinal_ex(ctx.get(), ciphertext.data() + updateLength, &finalLength) == 1;
    if (!encrypted) {
        lastError = kFail;
        Trace("Encrypt(1): CryptEncrypt failed - %s (0x%x)", LibraryReason(), lastError);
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
    // Saved before the reset, as cipherLength carries the size in and the result out; a caller
    // trying again after a failure must set it anew.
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
        // std::less orders pointers into unrelated arrays, which the plain operator need not do.
        // The ranges are apart when one ends where the other starts or earlier: plain at 100 to
        // 119 and cipher from 120 pass. The whole capacity counts, not just the part to be
        // written.
        const std::less<const unsigned char*> before;
        const bool separate = !before(plain, cipher + capacity) || !before(cipher, plain + plainLength);
        if (!separate) {
            lastError = kBuffersOverlap;
            Trace("Encrypt(2): Buffers overlap");
            return false;
        }
    }
    // Covers just the copy below; EncryptInPlace checks the room for padding and HMAC. With 20
    // plaintext bytes a capacity of 30 passes here and fails there, as 52 are needed.
    if (capacity < plainLength) {
        lastError = kBufferTooSmall;
        Trace("Encrypt(2): Unable to prepare plaintext buffer");
        return false;
    }
    if (plainLength != 0) std::memcpy(cipher, plain, plainLength);
    size_t written = 0;
    if (!EncryptInPlace(cipher, capacity, plainLength, written)) {
        Trace("Encrypt(2): Encryption failed (0x%x)", lastError);
        return false;
    }
    cipherLength = written;
    lastError = 0;
    return true;
}
