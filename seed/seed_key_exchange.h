#pragma once

#include <wx/string.h>

#include <atomic>
#include <cstddef>
#include <memory>
#include <string>
#include <vector>

class CCryptoAPIHelper;
class GameConfig;

// What the seed reports need before they can be sent: the collector's RSA
// public key in the crypto helper, the address that hands out report keys,
// and the encryption that turns a report's JSON text into its transport text:
//
//   "%3d" length of the encoded key, Base64 of the RSA-encrypted master key
//   (least significant byte first), Base64 of AES-256-CBC(report) + HMAC-SHA1.
//
// Every report gets a fresh master key: the 12-byte prefix of the deployment
// settings followed by the SHA-1 of the report text. Set up on one thread;
// afterwards the requests and the encryption run on one thread at a time
// (the seed sender's).
class SeedKeyExchange {
public:
    explicit SeedKeyExchange(const GameConfig* config);
    virtual ~SeedKeyExchange();
    SeedKeyExchange(const SeedKeyExchange&) = delete;
    SeedKeyExchange& operator=(const SeedKeyExchange&) = delete;

    // Opens the key container and imports the Base64 PUBLICKEYBLOB; the blob
    // length (148) on success, 0 after logging the failing step.
    int PrepareCollectorKey(const std::string& base64Blob, const std::string& container);
    // The url of the first seed whose type equals type ignoring case.
    bool FindSeedUrl(const wxString& type, wxString& url) const;
    // Looks up "getseedkey" into the seed-key address, warning when missing.
    void LookUpSeedKeyUrl();
    // Asks the collector for a report key; empty (after logging) on failure.
    wxString RequestReportKey(const std::string& body);
    // The transport text of one report; false after a warning on failure.
    bool EncryptReport(const wxString& report, std::string& transport);

    // Ends a report-key request under way once the flag is true (see
    // PostHTTP::SetCancelFlag); null for none.
    void SetCancelFlag(const std::atomic<bool>* flag) { cancelFlag = flag; }

    // Base64 without line breaks.
    static wxString ToBase64(const unsigned char* data, size_t length);

    const wxString& GetSeedKeyUrl() const { return seedKeyUrl; }
    CCryptoAPIHelper& GetCryptoHelper() { return *cryptoHelper; }

private:
    const GameConfig* config;
    std::shared_ptr<CCryptoAPIHelper> cryptoHelper;
    std::vector<unsigned char> collectorKeyBlob;     // decoded PUBLICKEYBLOB
    wxString seedKeyUrl;
    std::vector<unsigned char> masterKeyPrefix;      // 12 bytes, deployment setting
    std::vector<unsigned char> reportIv;             // 16 bytes, deployment setting
    const std::atomic<bool>* cancelFlag = nullptr;
};
