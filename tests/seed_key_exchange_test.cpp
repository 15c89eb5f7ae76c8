// The seed key exchange: importing the collector key, the report-key request
// against the loopback collector, and the transport text of a report.

#include "config/game_config.h"
#include "core/app_services.h"
#include "log/c_handle.h"
#include "support/log_capture.h"
#include "seed/seed_key_exchange.h"
#include "support/seed_collector.h"
#include "support/temp_dir.h"
#include "support/test_server.h"
#include "support/wx_environment.h"

#include "build_settings.h"

#include <gtest/gtest.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/rsa.h>
#include <openssl/sha.h>

#include <algorithm>
#include <fstream>
#include <iterator>
#include <memory>
#include <sstream>
#include <vector>

namespace {

// Runs the seed key exchange against a demo key pair and a loopback collector. A collector key
// must be prepared before a report can be encrypted, and the seed key URL looked up before a
// report key can be requested; the tests follow both orders and also check what is logged when a
// step is left out or fails. One test undoes the encryption with the private key to prove what the
// key part holds. The environment object is registered during static initialization, before the
// tests start, and googletest deletes it.
auto* const kEnv = ::testing::AddGlobalTestEnvironment(new WxBaseEnvironment);

// Each test gets a new fixture, so the configuration starts afresh, but the collector is one
// shared object. Text captured in the log builds up over all cases within a test.
class SeedKeyExchangeTest : public ::testing::Test {
protected:
    void SetUp() override {
        // The collector outlives a single test; without this, requests from earlier tests could
        // upset the record count and the numbered keys expected below.
        collector.Reset();
    }

    std::string Log() const { return captured.Text(); }
    void AddSeed(const wxString& type, const std::string& url) { config.SeedsRef().push_back({type, url}); }

    SeedCollector& collector = SeedCollector::Shared();
    GameConfig config;
    LogCapture captured;
};

TEST_F(SeedKeyExchangeTest, PreparesTheCollectorKey) {
    // 200 characters ending in "==": exactly the 148 bytes of the blob, the
    // padding taken off; line breaks and blanks around are allowed.
    const std::string key = SeedCollector::DemoPublicKey();
    SeedKeyExchange exchange(&config);
    EXPECT_EQ(exchange.PrepareCollectorKey(key, "exchange-test"), 148);
    SeedKeyExchange wrapped(&config);
    // Success returns the decoded size, here the same 148 as for the unbroken text, and failure
    // returns 0.
    EXPECT_EQ(wrapped.PrepareCollectorKey(" " + key.substr(0, 64) + "\r\n" + key.substr(64) + "\n", "exchange-test"),
              148);

    // All rows but the last fail while decoding. The rows with misplaced or excess padding keep
    // the length at 200, so only the padding itself can cause the refusal. The last row decodes
    // properly and fails one step later, at the import, with a different message.
    struct Case {
        const char* name;
        std::string key;
        const char* log;
    } cases[] = {
        {"not Base64", "***not base64***", "[E] Fail to calculate public key"},
        {"empty", "", "[E] Fail to calculate public key"},
        {"blanks only", " \n ", "[E] Fail to calculate public key"},
        {"length not a multiple of four", key.substr(0, 198), "[E] Fail to calculate public key"},
        {"padding inside", key.substr(0, 100) + "=" + key.substr(101), "[E] Fail to calculate public key"},
        {"three padding characters", key.substr(0, 197) + "===", "[E] Fail to calculate public key"},
        {"Base64 of no key blob", "aGVsbG8gd29ybGQ=", "[E] Fail to import public key"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        SeedKeyExchange broken(&config);
        EXPECT_EQ(broken.PrepareCollectorKey(c.key, "exchange-test-broken"), 0);
        EXPECT_NE(Log().find(c.log), std::string::npos) << Log();
        // Without the key every report fails at its first encryption step.
        std::string transport;
        EXPECT_FALSE(broken.EncryptReport("{}", transport));
        EXPECT_NE(Log().find("[W] Fail to crypt key"), std::string::npos);
    }
}

TEST_F(SeedKeyExchangeTest, TransportTextHasTheAgreedShape) {
    SeedKeyExchange exchange(&config);
    ASSERT_EQ(exchange.PrepareCollectorKey(SeedCollector::DemoPublicKey(), "exchange-test"), 148);

    const wxString report(wxString('r', 100));
    std::string first, second;
    ASSERT_TRUE(exchange.EncryptReport(report, first));
    ASSERT_TRUE(exchange.EncryptReport(report, second));
    // 3 + 172 (128 key bytes) + 176 (112 + 20 data bytes).
    EXPECT_EQ(first.size(), 351u);
    EXPECT_EQ(first.substr(0, 3), "172");
    EXPECT_EQ(first.substr(175), second.substr(175));  // same master key, same data
    EXPECT_NE(first.substr(3, 172), second.substr(3, 172));  // random RSA padding

    std::string small;
    // An empty report still takes a full padding block: 16 + 20 = 36 bytes, or 48 characters.
    ASSERT_TRUE(exchange.EncryptReport("", small));
    EXPECT_EQ(small.size(), 3u + 172u + 48u);  // 36 bytes of data
    EXPECT_EQ(SeedKeyExchange::ToBase64(reinterpret_cast<const unsigned char*>("abcd"), 4), "YWJjZA==");
}

// The key part of the transport opens with the collector's private key to
// the master key: the build's prefix, then the SHA-1 of the report.
TEST_F(SeedKeyExchangeTest, TransportKeyOpensToThePrefixAndTheReportHash) {
    SeedKeyExchange exchange(&config);
    ASSERT_EQ(exchange.PrepareCollectorKey(SeedCollector::DemoPublicKey(), "exchange-test"), 148);
    const std::string report = "{\"seed\":\"golden\"}";
    std::string transport;
    ASSERT_TRUE(exchange.EncryptReport(report, transport));
    // The fixed offset 3 and length 172 used next hold only if this prefix is right.
    ASSERT_EQ(transport.substr(0, 3), "172");

    // EVP_DecodeBlock counts padding as zero bytes, so 172 characters yield 172 / 4 * 3 = 129
    // bytes, one more than the RSA block.
    std::vector<unsigned char> cipher(129);
    ASSERT_EQ(EVP_DecodeBlock(cipher.data(), reinterpret_cast<const unsigned char*>(transport.data() + 3), 172), 129);
    cipher.resize(128);  // the one padding character's zero byte
    // The transport carries the RSA block with its least significant byte first, while OpenSSL
    // expects the most significant byte first.
    std::reverse(cipher.begin(), cipher.end());

    std::ifstream in(TestServer::SourceDir() + "/demo/collector_private_key.pem");
    const std::string pem((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    // The BIO reads straight from the string without copying it, so pem must outlive bio.
    CHandle<BIO, BIO_free> bio(BIO_new_mem_buf(pem.data(), int(pem.size())));
    CHandle<EVP_PKEY, EVP_PKEY_free> priv(PEM_read_bio_PrivateKey(bio.get(), nullptr, nullptr, nullptr));
    // Also stops the test here when the key file could not be read, since an empty text yields no
    // key.
    ASSERT_TRUE(priv);
    CHandle<EVP_PKEY_CTX, EVP_PKEY_CTX_free> ctx(EVP_PKEY_CTX_new(priv.get(), nullptr));
    ASSERT_EQ(EVP_PKEY_decrypt_init(ctx.get()), 1);
    ASSERT_EQ(EVP_PKEY_CTX_set_rsa_padding(ctx.get(), RSA_PKCS1_PADDING), 1);
    std::vector<unsigned char> master(128);
    // Goes in as the room in the buffer and comes back as the true length of the opened key, to
    // which the vector is then cut.
    size_t length = master.size();
    ASSERT_EQ(EVP_PKEY_decrypt(ctx.get(), master.data(), &length, cipher.data(), cipher.size()), 1);
    master.resize(length);

    std::string expected;
    const std::string prefixHex = build_settings::kMasterKeyPrefixHex;
    // Turns two hex digits at a time into one byte, so "0aff" would give 0x0a and 0xff. Writing
    // the test as i + 1 keeps an empty prefix from underflowing the unsigned size.
    for (size_t i = 0; i + 1 < prefixHex.size(); i += 2) {
        expected.push_back(static_cast<char>(std::stoi(prefixHex.substr(i, 2), nullptr, 16)));
    }
    unsigned char hash[20];
    SHA1(reinterpret_cast<const unsigned char*>(report.data()), report.size(), hash);
    // The length is passed because a hash may contain zero bytes, which would end a C string
    // early.
    expected.append(reinterpret_cast<const char*>(hash), sizeof hash);
    EXPECT_EQ(std::string(master.begin(), master.end()), expected);
}

TEST_F(SeedKeyExchangeTest, FindsSeedUrlsByTypeIgnoringCase) {
    // Both entries match when case is ignored, and the first one added wins.
    AddSeed("PostSeed", "https://a/first");
    AddSeed("postseed", "https://a/second");
    AddSeed("poststart", "");
    SeedKeyExchange exchange(&config);
    wxString url;
    EXPECT_TRUE(exchange.FindSeedUrl("POSTSEED", url));
    EXPECT_EQ(url, "https://a/first");
    // An entry with an empty URL still counts as found; only the return value tells it from a
    // missing type, as with "postend" below.
    EXPECT_TRUE(exchange.FindSeedUrl("poststart", url));
    EXPECT_EQ(url, "");
    EXPECT_FALSE(exchange.FindSeedUrl("", url));
    EXPECT_FALSE(exchange.FindSeedUrl("postend", url));

    // The configuration has no GetSeedKey entry, so the lookup leaves the URL empty and only
    // warns.
    exchange.LookUpSeedKeyUrl();
    EXPECT_EQ(exchange.GetSeedKeyUrl(), "");
    EXPECT_NE(Log().find("[W] Fail to find url for get seed key"), std::string::npos);
}

TEST_F(SeedKeyExchangeTest, RequestsTheReportKey) {
    // Row order matters: the collector numbers its keys, so "pieces" expects K2 after the K1 of
    // the first row. A missing Key becomes "0", null becomes empty and a boolean becomes text,
    // while a number, array or object is refused.
    struct Case {
        const char* modes;
        const char* key;
        const char* log;  // expected error line, or "" for none
    } cases[] = {
        {"", "K1", ""},
        {"nokey", "0", ""},
        {"resultstring", "0", ""},  // any non-empty string counts as true
        {"keybool", "true", ""},
        {"keynull", "", ""},
        {"nul", "Z", ""},
        {"pieces", "K2", ""},
        {"500", "", "Fail to request download status key"},
        {"nonjson", "", "Fail to get download status key(Invalid response)"},
        {"empty", "", "Fail to get download status key(Invalid response)"},
        {"false", "", "Fail to get download status key(Invalid result)"},
        {"zero", "", "Fail to get download status key(Invalid result)"},
        {"noresult", "", "Fail to get download status key(Invalid result)"},
        {"keynumber", "", "Fail to get download status key(Invalid result)"},
        {"keyarray", "", "Fail to get download status key(Invalid result)"},
        {"keyobject", "", "Fail to get download status key(Invalid result)"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.modes);
        // A configuration of its own for each row, because the first matching entry wins and a
        // shared one would keep serving the first row's URL.
        GameConfig own;
        own.SeedsRef().push_back({"GetSeedKey", collector.Url("getseedkey", c.modes)});
        SeedKeyExchange exchange(&own);
        exchange.LookUpSeedKeyUrl();
        // Taken after the lookup, so that only what the request itself logs is judged.
        const size_t logBefore = Log().size();
        EXPECT_EQ(exchange.RequestReportKey("{\"Key\":\"\"}"), c.key);
        const std::string added = Log().substr(logBefore);
        // The line break in the search makes the expected text run to the end of its log line;
        // rows without an expected error must log nothing at all.
        if (*c.log) {
            EXPECT_NE(added.find(std::string("[E] ") + c.log + "\n"), std::string::npos) << added;
        } else {
            EXPECT_EQ(added, "");
        }
    }
    const Json::Value records = collector.Reports("getseedkey");
    // One record for each row: requests answered with an error are recorded as well.
    ASSERT_EQ(records.size(), 16u);
    EXPECT_EQ(records[0]["body"].asString(), "{\"Key\":\"\"}");

    // No lookup was made and the configuration is empty, so there is no URL to post to and the
    // result is an empty key.
    SeedKeyExchange without(&config);
    EXPECT_EQ(without.RequestReportKey("{\"Key\":\"\"}"), "");
    EXPECT_NE(Log().find("[E] Can't request download status key"), std::string::npos);
}

}  // namespace
