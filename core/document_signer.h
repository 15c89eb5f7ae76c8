#pragma once

#include "core/evp_pkey_ptr.h"

#include <cstddef>
#include <cstdint>
#include <string>

// The publisher's side of the document signatures (the brambleton-sign
// tool): makes an Ed25519 key pair and signs documents with the private
// key, in the form SignatureVerifier checks. The private key file is PEM
// (PKCS #8), the form `openssl genpkey -algorithm ed25519` writes and
// `openssl pkeyutl` reads. Every failure raises std::runtime_error.
class DocumentSigner {
public:
    // Reads an Ed25519 private key file.
    explicit DocumentSigner(const std::string& privateKeyPath);

    // Makes a new key pair, writes the private key to a new file at path
    // (mode 0600; an existing file is never replaced) and answers the public
    // key as the build setting wants it.
    static std::string GenerateKey(const std::string& privateKeyPath);

    // The Base64 text of the 32 raw public-key bytes.
    std::string PublicKey() const;
    // The Base64 text of the 64-byte signature of the bytes.
    std::string Sign(const char* data, size_t size) const;
    // The text of a document's signature file (SignatureFile): its release,
    // its expiry (YYYY-MM-DD) and the signature of both with the document.
    // Raises when expires is not a date.
    std::string SignatureFileText(const char* document, size_t size, uint64_t release,
                                  const std::string& expires) const;

private:
    static std::string PublicKeyOf(EVP_PKEY* key);

    EvpPkeyPtr key;
};
