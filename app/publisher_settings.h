#pragma once

// Where the configuration server's documents come from and who must have
// signed them, as the build settings fix them. Compiled apart from the rest
// of the program so that a build can link the same program with other
// values (the tests make signed and HTTPS copies of the program this way, and
// one copy per end-to-end test program with a port of its own).
class PublisherSettings {
public:
    // host[:port] of the configuration server.
    static const char* ConfigServer();
    // "http" or "https": the scheme of the document addresses.
    static const char* DocumentScheme();
    // The Base64 texts of the publisher's 32-byte Ed25519 public keys,
    // separated by commas; empty when the documents are not signed.
    static const char* SigningKey();
    // The lowest release of signed documents the program takes.
    static unsigned long long MinimumRelease();
};
