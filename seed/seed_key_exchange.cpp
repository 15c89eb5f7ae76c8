#include "seed/seed_key_exchange.h"

#include "config/game_config.h"
#include "config/json_truth.h"
#include "config/sha1.h"
#include "config/text_utils.h"
#include "core/app_services.h"
#include "log/logger.h"
#include "seed/crypto_api_helper.h"
#include "seed/post_http.h"
#include "seed/seed_json.h"

#include "build_settings.h"

#include <openssl/evp.h>

#include <algorithm>
#include <cctype>
#include <climits>
#include <cstring>
#include <iterator>

namespace {

// The 12 prefix bytes and the 20 bytes of a SHA-1 digest fill the 32-byte key exactly; changing
// one size means changing the others.
constexpr size_t kMasterKeySize = 32;
constexpr size_t kPrefixSize = 12;
constexpr size_t kIvSize = 16;

// Reads digits in pairs, so "1f" gives 1 * 16 + 15 = 31. One invalid digit empties the whole
// result, which callers notice by its size.
std::vector<unsigned char> FromHex(const char* hex) {
    std::vector<unsigned char> bytes;
    auto nibble = [](char c) -> int {
        if (c >= '0' && c <= '9') return c - '0';
        if (c >= 'a' && c <= 'f') return c - 'a' + 10;
        if (c >= 'A' && c <= 'F') return c - 'A' + 10;
        return -1;
    };
    for (size_t i = 0; hex[i] && hex[i + 1]; i += 2) {
        const int high = nibble(hex[i]);
        const int low = nibble(hex[i + 1]);
        if (high < 0 || low < 0) return {};
        bytes.push_back(static_cast<unsigned char>(high * 16 + low));
    }
    return bytes;
}

// The bytes of Base64 text (line breaks and blanks allowed anywhere); empty
// when the text is empty or not Base64.
std::vector<unsigned char> DecodeBase64(const std::string& text) {
    std::string compact;
    std::remove_copy_if(text.begin(), text.end(), std::back_inserter(compact),
                        [](unsigned char c) { return std::isspace(c) != 0; });
    // EVP_DecodeBlock takes its length as an int, hence the upper bound.
    if (compact.empty() || compact.size() % 4 != 0 || compact.size() > size_t(INT_MAX)) return {};
    // EVP_DecodeBlock reads "=" as zero bits wherever it stands and keeps
    // the padding's zero bytes in its output: the padding (at most two, and
    // only at the end) is checked and taken off here.
    const size_t lastData = compact.find_last_not_of('=');
    // For "QQ==" the last data character is at index 1, so the padding is 4 - 1 - 1 = 2 and the
    // three decoded bytes shrink to one. Text made only of "=" counts wholly as padding and is
    // refused below.
    const size_t padding = lastData == std::string::npos ? compact.size() : compact.size() - lastData - 1;
    if (padding > 2 || compact.find('=') < compact.size() - padding) return {};
    std::vector<unsigned char> bytes(compact.size() / 4 * 3);
    if (EVP_DecodeBlock(bytes.data(), reinterpret_cast<const unsigned char*>(compact.data()), int(compact.size())) !=
        int(bytes.size()))
        return {};
    bytes.resize(bytes.size() - padding);
    return bytes;
}

Logger* Log() { return AppServices::GetLogger(); }

}  // namespace

// The decoded sizes are not checked here; EncryptReport tests them before copying. A null config
// is accepted, and FindSeedUrl then finds nothing.
SeedKeyExchange::SeedKeyExchange(const GameConfig* gameConfig)
    : config(gameConfig),
      cryptoHelper(std::make_shared<CCryptoAPIHelper>()),
      masterKeyPrefix(FromHex(build_settings::kMasterKeyPrefixHex)),
      reportIv(FromHex(build_settings::kReportIvHex)) {}

SeedKeyExchange::~SeedKeyExchange() = default;

// Returns the decoded blob's size in bytes, or 0 on failure. The stored blob is cleared first and
// set only after a successful import, so a failed call never leaves an earlier one behind.
int SeedKeyExchange::PrepareCollectorKey(const std::string& base64Blob, const std::string& container) {
    collectorKeyBlob.clear();
    if (!cryptoHelper->Acquire(container)) {
        Log()->ErrorLog("Fail to acquire context");
        return 0;
    }
    // One decoding both measures and converts the blob.
    std::vector<unsigned char> blob = DecodeBase64(base64Blob);
    if (blob.empty()) {
        Log()->ErrorLog("Fail to calculate public key");
        return 0;
    }
    if (!cryptoHelper->ImportKey(blob.data(), blob.size())) {
        Log()->ErrorLog("Fail to import public key");
        return 0;
    }
    collectorKeyBlob.swap(blob);
    return int(collectorKeyBlob.size());
}

// Types are compared without regard to case and the first match wins. When nothing matches, url
// keeps its old value.
bool SeedKeyExchange::FindSeedUrl(const wxString& type, wxString& url) const {
    if (type.empty() || !config) return false;
    for (const SeedInfo& seed : config->GetSeeds()) {
        if (seed.type.CmpNoCase(type) == 0) {
            url = seed.url;
            return true;
        }
    }
    return false;
}

void SeedKeyExchange::LookUpSeedKeyUrl() {
    wxString url;
    if (!FindSeedUrl("getseedkey", url)) {
        Log()->WarnLog("Fail to find url for get seed key");
        url.clear();
    }
    // A failed lookup also overwrites an earlier address, so later key requests stop before any
    // network traffic.
    seedKeyUrl = url;
}

wxString SeedKeyExchange::RequestReportKey(const std::string& body) {
    if (seedKeyUrl.empty()) {
        Log()->ErrorLog("Can't request download status key");
        return wxString();
    }
    std::string answer;
    {
        PostHTTP http;
        http.SetCancelFlag(cancelFlag);
        if (!http.Post(ToAnsi(seedKeyUrl), body, answer)) {
            Log()->ErrorLog("Fail to request download status key");
            return wxString();
        }
    }
    Json::Value root;
    if (!SeedJson::ParseAnswer(answer, root)) {
        Log()->ErrorLog("Fail to get download status key(Invalid response)");
        return wxString();
    }
    const Json::Value key = root.get("Key", "0");
    // A key that is not text (a number, array or object) is as useless as a
    // refusal.
    const bool keyReadable = key.isString() || key.isNull() || key.isBool();
    if (!JsonTruth::IsTrue(root.get("Result", false)) || !keyReadable) {
        Log()->ErrorLog("Fail to get download status key(Invalid result)");
        return wxString();
    }
    std::string text;
    if (key.isBool()) {
        text = key.asBool() ? "true" : "false";
    } else if (key.isString()) {
        text = key.asString();
    }
    return FromAnsi(text);
}

// The caller's transport is assigned only after each step has succeeded, so a failure leaves it
// unchanged.
bool SeedKeyExchange::EncryptReport(const wxString& report, std::string& transport) {
    unsigned char masterKey[kMasterKeySize] = {};
    if (masterKeyPrefix.size() != kPrefixSize) {
        Log()->WarnLog("Fail to initialize key");
        return false;
    }
    std::memcpy(masterKey, masterKeyPrefix.data(), kPrefixSize);
    // The digest goes straight behind the prefix, into bytes 12 to 31 of the key.
    if (!Sha1::Sha1Digest(report, masterKey + kPrefixSize)) {
        Log()->WarnLog("Fail to make salt of key");
        return false;
    }
    std::vector<unsigned char> encryptedKey;
    if (!cryptoHelper->PublicEncrypt(masterKey, kMasterKeySize, encryptedKey)) {
        Log()->WarnLog("Fail to crypt key");
        return false;
    }
    const std::string narrow = ToAnsi(report);
    const std::vector<unsigned char> data(narrow.begin(), narrow.end());
    // The copy below reads exactly 16 bytes, so a vector of another size must be turned away
    // first.
    if (reportIv.size() != kIvSize) {
        Log()->WarnLog("Fail to ready for crypt key");
        return false;
    }
    unsigned char iv[kIvSize];
    std::memcpy(iv, reportIv.data(), kIvSize);
    if (!cryptoHelper->SetKeyWithIv(masterKey, kMasterKeySize, iv, kIvSize)) {
        Log()->WarnLog("Fail to set crypt key");
        return false;
    }
    // The buffer is sized from the plain length before encrypting; the same variable later tells
    // ToBase64 how many bytes to encode.
    size_t encryptedLength = CCryptoAPIHelper::EncryptedSize(data.size());
    std::vector<unsigned char> encrypted(encryptedLength);
    if (!cryptoHelper->Encrypt(data.data(), data.size(), encrypted.data(), encryptedLength)) {
        Log()->WarnLog("Fail to crypt");
        return false;
    }
    const wxString encodedKey = ToBase64(encryptedKey.data(), encryptedKey.size());
    const wxString encodedData = ToBase64(encrypted.data(), encryptedLength);
    // The key's Base64 length comes first, padded with blanks to three characters, so a reader
    // knows where the key ends and the data begins. A 256-byte encrypted key gives 4 * 86 = 344
    // characters and the header "344"; 64 bytes give " 88". The header keeps its width only up to
    // 999.
    transport = ToAnsi(wxString::Format("%3d", int(encodedKey.length())) + encodedKey + encodedData);
    return true;
}

wxString SeedKeyExchange::ToBase64(const unsigned char* data, size_t length) {
    if (!data || length == 0) return wxString();
    // Four characters for each started group of three bytes, plus one for the terminating zero
    // that EVP_EncodeBlock writes. For 32 bytes that is 44 + 1 = 45, and the resize below drops
    // the zero again.
    std::string text(4 * ((length + 2) / 3) + 1, '\0');
    const int written = EVP_EncodeBlock(reinterpret_cast<unsigned char*>(&text[0]), data, int(length));
    if (written < 0) return wxString();
    text.resize(size_t(written));
    return wxString::FromAscii(text.c_str());
}
