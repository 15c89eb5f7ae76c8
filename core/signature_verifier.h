#pragma once

#include "core/evp_pkey_ptr.h"

#include <cstddef>
#include <string>

// Checks the publisher's detached signatures: Ed25519 (pure, no pre-hash)
// over a document's exact bytes, the signature written as the Base64 text
// of its 64 bytes. The key is the Base64 text of the 32 raw public-key
// bytes, as the build setting holds it.
//
// Immutable after construction; Verify may be called from any thread.
class SignatureVerifier {
public:
    // Raises std::runtime_error when publicKey is not the Base64 text of 32
    // bytes or OpenSSL refuses it.
    explicit SignatureVerifier(const std::string& publicKey);

    // Empty when signature is a valid signature of data by the key; otherwise
    // why not, for the log ("not the Base64 text of a 64-byte signature",
    // "wrong signature").
    std::string Verify(const char* data, size_t size, const std::string& signature) const;

    static constexpr size_t kPublicKeyBytes = 32;
    static constexpr size_t kSignatureBytes = 64;

private:
    EvpPkeyPtr key;
};
