/*
 * Checks Ed25519 signatures with OpenSSL against a list of accepted public keys. The constructor
 * decodes and loads the keys once, and Verify tries them in order until one matches.
 */
#include "core/signature_verifier.h"

#include "core/base64.h"

#include <stdexcept>
#include <vector>

SignatureVerifier::SignatureVerifier(const std::string& publicKeys) {
    size_t start = 0;
    // The body runs at least once, so an empty setting, like a trailing comma, yields an empty
    // piece and raises instead of leaving no keys.
    do {
        size_t end = publicKeys.find(',', start);
        if (end == std::string::npos) end = publicKeys.size();
        std::vector<unsigned char> raw;
        if (!Base64::Decode(publicKeys.substr(start, end - start), raw) || raw.size() != kPublicKeyBytes)
            throw std::runtime_error("The document signing key is not the Base64 text of a 32-byte Ed25519 public key");
        EvpPkeyPtr key(EVP_PKEY_new_raw_public_key(EVP_PKEY_ED25519, nullptr, raw.data(), raw.size()));
        if (!key) throw std::runtime_error("The document signing key is not an Ed25519 public key");
        keys.push_back(std::move(key));
        start = end + 1;
    } while (start <= publicKeys.size());
}

std::string SignatureVerifier::Verify(const char* data, size_t size, const std::string& signature) const {
    std::vector<unsigned char> raw;
    if (!Base64::Decode(signature, raw) || raw.size() != kSignatureBytes)
        return "not the Base64 text of a 64-byte signature";

    for (const EvpPkeyPtr& key : keys) {
        // Each key gets its own context, local to the call, so concurrent calls share nothing but
        // the keys they read.
        EvpMdCtxPtr context(EVP_MD_CTX_new());
        // Ed25519 signs the message itself: no digest is named and the whole
        // document goes through one call.
        if (!context || EVP_DigestVerifyInit(context.get(), nullptr, nullptr, nullptr, key.get()) != 1)
            return "the verifier could not be set up";
        // OpenSSL reports some failures as negative numbers, so the result is compared with 1 and
        // not used as a truth value.
        if (EVP_DigestVerify(context.get(), raw.data(), raw.size(), reinterpret_cast<const unsigned char*>(data),
                             size) == 1)
            return std::string();
    }
    return "wrong signature";
}
