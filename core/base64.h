#pragma once

#include <cstddef>
#include <string>
#include <vector>

// Standard Base64 (RFC 4648 alphabet, "=" padding) through OpenSSL's block
// coder. Decoding is strict: the signatures and keys it reads are short
// single-line texts, so anything but white space around the text is refused
// rather than guessed at.
class Base64 {
public:
    static std::string Encode(const unsigned char* data, size_t size);
    // The bytes of text, white space before and after it ignored. False when
    // it is empty or not Base64: a length that is not a multiple of four, a
    // character outside the alphabet (white space inside included), or
    // padding other than one or two "=" at the very end.
    static bool Decode(const std::string& text, std::vector<unsigned char>& bytes);
};
