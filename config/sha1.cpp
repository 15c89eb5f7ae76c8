/*
 * Hashes the locale-encoded bytes of a text with OpenSSL and spells the digest in hexadecimal. A
 * text with non-ASCII letters can therefore hash differently under another locale encoding.
 */
#include "config/sha1.h"

#include "config/text_utils.h"

#include <openssl/evp.h>

bool Sha1::Sha1Digest(const wxString& text, unsigned char out[20]) {
    const std::string bytes = ToAnsi(text);
    unsigned int length = 0;
    if (EVP_Digest(bytes.data(), bytes.size(), out, &length, EVP_sha1(), nullptr) != 1) return false;
    return length == 20;
}

wxString Sha1::Sha1Hex(const wxString& text) {
    unsigned char digest[20];
    if (!Sha1Digest(text, digest)) return wxString();
    static const char kHex[] = "0123456789abcdef";
    wxString hex;
    for (unsigned char byte : digest) {
        // High half first: the byte 0xA3 becomes "a3".
        hex += kHex[byte >> 4];
        hex += kHex[byte & 0x0F];
    }
    return hex;
}
