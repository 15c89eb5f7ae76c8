#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

// The publisher's ".sig" file beside each signed document: three lines a
// person can read,
//
//   release: 12
//   expires: 2027-01-31
//   signature: <Base64 of the 64-byte Ed25519 signature>
//
// and the signature covers the release, the expiry and the document
// together (SignedBytes), so neither can be changed or moved to another
// document without the key. Blank lines and white space around names and
// values are ignored, line ends may be CR LF; names are lower case, each
// once, and no other is allowed.
struct SignatureFile {
    uint64_t release = 0;
    // YYYY-MM-DD: the document is good through the end of this day (UTC).
    std::string expires;
    std::string signature;

    // Reads a file's text; empty on success, else why not (for the log).
    static std::string Parse(const std::string& text, SignatureFile& out);
    // The file's text, as the signing tool writes it.
    std::string Text() const;
    // What the signature covers: a fixed first line that no plain document
    // starts with, the release and expiry lines, an empty line, then the
    // document's exact bytes.
    std::string SignedBytes(const char* document, size_t size) const;

    // The day number (days since 1970-01-01) of a real calendar date written
    // YYYY-MM-DD; false for anything else.
    static bool DayNumber(const std::string& date, long long& day);
    // Releases are decimal numbers of at most this many digits.
    static constexpr size_t kMaxReleaseDigits = 18;
};
