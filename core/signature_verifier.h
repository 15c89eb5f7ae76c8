#pragma once

#include "core/evp_pkey_ptr.h"

#include <cstddef>
#include <string>
#include <vector>

// Checks the publisher's detached signatures: Ed25519 (pure, no pre-hash)
// over a document's exact bytes, the signature written as the Base64 text
// of its 64 bytes. A key is the Base64 text of the 32 raw public-key
// bytes, as the build setting holds it; the setting may name several,
// separated by commas, so that a build trusts an old and a new key while
// the publisher moves from one to the other.
//
// Immutable after construction; Verify may be called from any thread.
class SignatureVerifier {
public:
    // Raises std::runtime_error when one of the comma-separated keys is not
    // the Base64 text of 32 bytes or OpenSSL refuses it, or there is none.
    explicit SignatureVerifier(const std::string& publicKeys);

    // Empty when signature is a valid signature of data by one of the keys; otherwise
    // why not, for the log ("not the Base64 text of a 64-byte signature",
    // "wrong signature").
    std::string Verify(const char* data, size_t size, const std::string& signature) const;

    static constexpr size_t kPublicKeyBytes = 32;
    static constexpr size_t kSignatureBytes = 64;

private:
    std::vector<EvpPkeyPtr> keys;
};
