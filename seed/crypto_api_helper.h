#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

// Report encryption for the seed reporting: imports the collector's RSA public
// key (a PUBLICKEYBLOB), encrypts a short buffer with it, derives an AES key
// and an HMAC key from a master key, and encrypts with AES-CBC followed by an
// HMAC-SHA1 of the plaintext.
//
// The output is byte for byte what the collector expects from the Windows
// CryptoAPI: RSA PKCS #1 v1.5 with the ciphertext least significant byte first,
// the SHA-1 key derivation (hash of master key, 32-bit little-endian label
// length and label; then the 0x36 / 0x5C blocks), AES-CBC with PKCS #7 padding
// and the 20-byte HMAC behind the ciphertext.
//
// The key blob is read by OpenSSL (b2i_PublicKey). Every operation answers
// with a bool (never throws); diagnostics go to the trace mask kTraceMask
// only, never to the log file, and the failing ones set the error code read
// by GetLastError. One thread at a time.
class CCryptoAPIHelper {
public:
    static const char* const kTraceMask;

    // Error codes (the Windows values, so diagnostics read the same).
    enum : uint32_t {
        kErrorInvalidUserBuffer = 1784,
        kBadUid = 0x80090001,
        kBadHash = 0x80090002,
        kBadKey = 0x80090003,
        kBadLen = 0x80090004,
        kBadData = 0x80090005,
        kBadAlgId = 0x80090008,
        kFail = 0x80090020,
        kInvalidParameter = 0x80090027,
        kBufferTooSmall = 0x80090028,
        kBuffersOverlap = 0x8009002B,
    };

    CCryptoAPIHelper();
    virtual ~CCryptoAPIHelper();
    CCryptoAPIHelper(const CCryptoAPIHelper&) = delete;
    CCryptoAPIHelper& operator=(const CCryptoAPIHelper&) = delete;

    // Drops what is held and opens the helper for a new key. The container
    // name is not used: keys live in this object only, so no key store is
    // created and nothing is left behind when the helper goes.
    bool Acquire(const std::string& container);
    // Drops every key; the helper is closed until the next Acquire.
    void Release();
    // Imports a PUBLICKEYBLOB (RSA1, little-endian modulus).
    bool ImportKey(const unsigned char* blob, size_t length);
    // RSA PKCS #1 v1.5 of data with the imported key, least significant byte first.
    bool PublicEncrypt(const unsigned char* data, size_t length, std::vector<unsigned char>& out);

    // Master key of 16, 24 or 32 bytes and a 16-byte IV. A bad size fails
    // before anything is touched.
    bool SetKeyWithIv(const unsigned char* key, size_t keySize, const unsigned char* iv, size_t ivSize);
    // Destroys both AES keys first, then derives them anew.
    bool SetKey(const unsigned char* key, size_t keySize);
    bool SetIv(const unsigned char* iv, size_t ivSize);
    // Derives one AES key (the CryptoAPI SHA-1 derivation) from a master key
    // and a label; the label bytes are hashed as given, length included.
    bool DeriveKey(const unsigned char* key, size_t keySize, const unsigned char* label, size_t labelLength,
                   std::vector<unsigned char>& derived);

    // Buffer size that EncryptInPlace needs for n plaintext bytes: the padded
    // ciphertext plus the 20-byte HMAC.
    static size_t EncryptedSize(size_t plainLength);
    // The plaintext is at the start of buffer (size bytes); on success
    // outLength = ciphertext length + 20.
    bool EncryptInPlace(unsigned char* buffer, size_t size, size_t plainLength, size_t& outLength);
    // Copies plain into cipher (which must not overlap it) and encrypts there;
    // cipherLength: in the size of cipher, out the length written.
    bool Encrypt(const unsigned char* plain, size_t plainLength, unsigned char* cipher, size_t& cipherLength);

    uint32_t GetLastError() const { return lastError; }
    bool HasProvider() const { return provider; }
    bool HasPublicKey() const { return publicKey != nullptr; }
    bool HasSessionKeys() const { return encryptionKey != nullptr && authenticationKey != nullptr; }
    bool IsIvSet() const { return ivSet; }

private:
    struct AesKey;
    struct PublicKey;

    void Trace(const char* format, ...) const __attribute__((format(printf, 2, 3)));
    void DestroySessionKeys();

    bool provider = false;
    std::unique_ptr<PublicKey> publicKey;
    std::unique_ptr<AesKey> encryptionKey;
    std::unique_ptr<AesKey> authenticationKey;
    bool ivSet = false;
    uint32_t lastError = 0;
};
