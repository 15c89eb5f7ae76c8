#pragma once

#include <wx/string.h>

// SHA-1 of a text's narrow (locale-encoded) bytes.
class Sha1 {
public:
    // Writes the 20-byte digest; false when the digest routine fails.
    static bool Sha1Digest(const wxString& text, unsigned char out[20]);
    // The digest as 40 lower-case hexadecimal digits ("" on failure).
    static wxString Sha1Hex(const wxString& text);
};
