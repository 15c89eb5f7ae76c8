/*
 * Converts bytes to Base64 text and back with OpenSSL's one-shot block functions. Decoding trims
 * the white space around the text, then checks length, padding and alphabet before OpenSSL sees
 * it. The output vector is emptied first and filled by a swap at the very end, so a refused text
 * leaves it empty.
 */
#include "core/base64.h"

#include <openssl/evp.h>

#include <climits>
#include <cstring>

namespace {
const char kWhiteSpace[] = " \t\r\n\f\v";
const char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
}  // namespace

std::string Base64::Encode(const unsigned char* data, size_t size) {
    if (size == 0) return std::string();
    // Each started group of 3 bytes takes 4 characters, and EVP_EncodeBlock adds a NUL: 4 bytes
    // need (4 + 2) / 3 * 4 + 1 = 9. The resize below drops the NUL.
    std::string text((size + 2) / 3 * 4 + 1, '\0');
    const int length = EVP_EncodeBlock(reinterpret_cast<unsigned char*>(&text[0]), data, static_cast<int>(size));
    text.resize(length > 0 ? static_cast<size_t>(length) : 0);
    return text;
}

bool Base64::Decode(const std::string& text, std::vector<unsigned char>& bytes) {
    bytes.clear();
    const size_t first = text.find_first_not_of(kWhiteSpace);
    if (first == std::string::npos) return false;
    const std::string body = text.substr(first, text.find_last_not_of(kWhiteSpace) - first + 1);
    if (body.size() % 4 != 0 || body.size() > size_t(INT_MAX)) return false;

    // EVP_DecodeBlock reads "=" as zero bits wherever it stands and keeps
    // the padding's zero bytes in its output: the padding is checked and
    // taken off here.
    const size_t dataEnd = body.find_last_not_of('=');
    // A body of nothing but "=" counts wholly as padding, at least 4, and is refused below.
    const size_t padding = dataEnd == std::string::npos ? body.size() : body.size() - dataEnd - 1;
    if (padding > 2) return false;
    for (size_t i = 0; i < body.size() - padding; ++i) {
        // strchr also finds the terminator of kAlphabet, so a NUL in the text needs its own test.
        if (!std::strchr(kAlphabet, body[i]) || body[i] == '\0') return false;
    }

    std::vector<unsigned char> decoded(body.size() / 4 * 3);
    if (EVP_DecodeBlock(decoded.data(), reinterpret_cast<const unsigned char*>(body.data()), int(body.size())) !=
        int(decoded.size()))
        return false;
    // "QQ==" decodes to 3 bytes; taking off padding 2 leaves the 1 real byte.
    decoded.resize(decoded.size() - padding);
    bytes.swap(decoded);
    return true;
}
