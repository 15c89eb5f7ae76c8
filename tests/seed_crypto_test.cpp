// The report encryption helper: the key derivation and the AES / HMAC output
// against vectors computed outside the product (Python's hashlib and hmac,
// the openssl command), the RSA encryption against the collector's private
// key, and the checks that must fail without touching anything.

#include "log/c_handle.h"
#include "seed/crypto_api_helper.h"
#include "support/test_server.h"

#include <gtest/gtest.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/rsa.h>
#include <wx/log.h>

#include <algorithm>
#include <cstdio>
#include <fstream>
#include <sstream>
#include <vector>

namespace {

using Bytes = std::vector<unsigned char>;

// The buffer holds two digits and the terminating zero. %02x keeps the leading zero of small
// bytes, so each byte gives exactly two characters.
std::string ToHex(const unsigned char* data, size_t length) {
    std::string out;
    char two[3];
    for (size_t i = 0; i < length; ++i) {
        std::snprintf(two, sizeof two, "%02x", data[i]);
        out += two;
    }
    return out;
}

// Gives predictable keys that are easy to rebuild elsewhere: Sequence(0xA0, 16) is a0, a1 and so
// on up to af. The cast wraps past 255 back to 0.
Bytes Sequence(unsigned char first, size_t count) {
    Bytes out(count);
    for (size_t i = 0; i < count; ++i) out[i] = static_cast<unsigned char>(first + i);
    return out;
}

std::string ReadSource(const std::string& relative) {
    std::ifstream in(TestServer::SourceDir() + "/" + relative, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

// Turns the base64 text of the demo key into its bytes. Line breaks go first, because the decoder
// takes the text as one unbroken run of four-character groups.
Bytes DemoKeyBlob() {
    std::string text = ReadSource("demo/collector_public_key.txt");
    text.erase(std::remove_if(text.begin(), text.end(), [](char c) { return std::isspace(static_cast<unsigned char>(c)); }),
               text.end());
    Bytes blob(text.size());
    const int length = EVP_DecodeBlock(blob.data(), reinterpret_cast<const unsigned char*>(text.data()), int(text.size()));
    // EVP_DecodeBlock counts the padding as zero bytes, so one byte is taken off for each '='. For
    // a blob of 148 bytes the text has 200 characters and decodes to 150, and the two '=' bring
    // that back to 148.
    blob.resize(size_t(length) - std::count(text.end() - 2, text.end(), '='));
    return blob;
}

// Collects the helper's trace output.
class TraceCapture : public wxLog {
public:
    // Takes over as wxWidgets' log target and remembers the one before. Trace messages pass only
    // when their mask is added and the log level lets them through, so both are set here.
    TraceCapture() : previous(wxLog::SetActiveTarget(this)) {
        wxLog::AddTraceMask(CCryptoAPIHelper::kTraceMask);
        wxLog::SetLogLevel(wxLOG_Max);
    }
    ~TraceCapture() override {
        wxLog::RemoveTraceMask(CCryptoAPIHelper::kTraceMask);
        // Puts the earlier target back before this object is gone, as wxLog would otherwise keep a
        // pointer to it.
        wxLog::SetActiveTarget(previous);
    }
    std::string text;

protected:
    void DoLogTextAtLevel(wxLogLevel, const wxString& message) override { text += message.ToStdString() + "\n"; }

private:
    wxLog* previous;
};

// Gives each test a helper that is already acquired, since importing or setting keys fails before
// that. The fixed master key and IV make the output repeatable, which the comparisons with known
// bytes rely on.
class CryptoHelperTest : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_TRUE(helper.Acquire("crypto-test")); }

    CCryptoAPIHelper helper;
    const Bytes master = Sequence(0, 32);
    const Bytes iv = Sequence(0xA0, 16);
};

TEST_F(CryptoHelperTest, DerivesKeysAsTheCollectorDoes) {
    struct Case {
        size_t size;
        const char* encryption;
        const char* authentication;
    } cases[] = {
        {16, "9693f782b768f3f68206ba77775946c2", "38ed064d1372ce741a677c150c3b0dff"},
        {24, "e993e91bfcc9fe8e7b0489e2f5b98f4689bb738b1422ddad", "f6552661c947de6ced45f1ef663b9ce027015adc5dbad7bc"},
        {32, "790c40cc4ed074cfae5e1b5ff1e2a126d198e729efb2100cb4734e7ff449868b",
         "47a53000b83e89f719144d5acb92a8edc4ff11b9f705a10a9720670e6302f6de"},
    };
    // sizeof counts the terminating zero of the literal, so the labels passed on are 11 and 15
    // bytes long. The expected keys include that zero, and leaving it out would change them.
    const unsigned char encryption[] = "encryption";
    const unsigned char authentication[] = "authentication";
    for (const Case& c : cases) {
        SCOPED_TRACE(c.size);
        const Bytes key = Sequence(0, c.size);
        // One vector serves both labels, so DeriveKey must replace its content and not append. The
        // derived key is as long as the key it comes from.
        Bytes derived;
        ASSERT_TRUE(helper.DeriveKey(key.data(), key.size(), encryption, sizeof encryption, derived));
        EXPECT_EQ(ToHex(derived.data(), derived.size()), c.encryption);
        ASSERT_TRUE(helper.DeriveKey(key.data(), key.size(), authentication, sizeof authentication, derived));
        EXPECT_EQ(ToHex(derived.data(), derived.size()), c.authentication);
    }
    Bytes derived;
    const Bytes twenty = Sequence(0, 20);
    // 20 bytes is not an AES key size, and a missing label is refused even with a good key.
    EXPECT_FALSE(helper.DeriveKey(twenty.data(), twenty.size(), encryption, sizeof encryption, derived));
    EXPECT_FALSE(helper.DeriveKey(master.data(), master.size(), nullptr, 0, derived));
}

TEST_F(CryptoHelperTest, EncryptsWithAesCbcFollowedByTheHmacOfThePlaintext) {
    ASSERT_TRUE(helper.SetKeyWithIv(master.data(), master.size(), iv.data(), iv.size()));
    const std::string plain = "hello, collector!";
    Bytes out(CCryptoAPIHelper::EncryptedSize(plain.size()));
    // Goes in as the room in the output buffer and comes back as the number of bytes written.
    size_t length = out.size();
    ASSERT_TRUE(helper.Encrypt(reinterpret_cast<const unsigned char*>(plain.data()), plain.size(), out.data(), length));
    EXPECT_EQ(helper.GetLastError(), 0u);
    // The 17 characters are padded to 32 bytes of ciphertext, and the HMAC-SHA1 adds 20.
    ASSERT_EQ(length, 52u);
    // openssl enc -aes-256-cbc with the derived key, then hmac.new(auth key, plain, sha1).
    EXPECT_EQ(ToHex(out.data(), 32), "a0e62c1467491852a5ca3ff921e7b440d248c340a15e7d996403cbf447de2b8c");
    EXPECT_EQ(ToHex(out.data() + 32, 20), "acb3afc5ab0bf0f67dddb6d9a1915721be9e3f51");

    // The IV is the same for every message: the same text gives the same bytes.
    Bytes again(out.size());
    size_t againLength = again.size();
    ASSERT_TRUE(helper.Encrypt(reinterpret_cast<const unsigned char*>(plain.data()), plain.size(), again.data(), againLength));
    EXPECT_EQ(again, out);
}

TEST_F(CryptoHelperTest, EncryptedSizesArePaddedCiphertextPlusTwentyBytes) {
    ASSERT_TRUE(helper.SetKeyWithIv(master.data(), master.size(), iv.data(), iv.size()));
    // The padding always adds 1 to 16 bytes, so a full block grows by another one: 15 becomes 16 +
    // 20 = 36, but 16 becomes 32 + 20 = 52, and 100 becomes 112 + 20 = 132.
    const struct {
        size_t plain;
        size_t encrypted;
    } cases[] = {{0, 36}, {1, 36}, {15, 36}, {16, 52}, {17, 52}, {100, 132}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.plain);
        EXPECT_EQ(CCryptoAPIHelper::EncryptedSize(c.plain), c.encrypted);
        Bytes buffer(c.encrypted, 'x');
        size_t length = 0;
        // The text lies at the front of the buffer and is overwritten by the result. The buffer's
        // size is passed separately, so here length is purely an output.
        ASSERT_TRUE(helper.EncryptInPlace(buffer.data(), buffer.size(), c.plain, length));
        EXPECT_EQ(length, c.encrypted);
    }
}

TEST_F(CryptoHelperTest, RefusesBadBuffersBeforeEncrypting) {
    ASSERT_TRUE(helper.SetKeyWithIv(master.data(), master.size(), iv.data(), iv.size()));
    TraceCapture trace;

    // One byte short: nothing is written.
    Bytes buffer(CCryptoAPIHelper::EncryptedSize(17) - 1, 'p');
    // 17 bytes need 52 and the buffer has 51. The copy shows that the size is checked before the
    // first byte changes.
    const Bytes before = buffer;
    // Starts at a value other than 0, so the check below proves that a failed call resets it.
    size_t length = 99;
    EXPECT_FALSE(helper.EncryptInPlace(buffer.data(), buffer.size(), 17, length));
    EXPECT_EQ(helper.GetLastError(), CCryptoAPIHelper::kBufferTooSmall);
    EXPECT_EQ(buffer, before);
    EXPECT_EQ(length, 0u);
    EXPECT_NE(trace.text.find("Encrypt(1): Buffer is too small"), std::string::npos) << trace.text;

    // Input and output overlapping.
    Bytes shared(100, 'a');
    size_t capacity = 60;
    // Input covers bytes 0 to 19 and output starts at byte 10. The room of 60 would be enough for
    // the 52 bytes needed, so the overlap alone is the reason to refuse.
    EXPECT_FALSE(helper.Encrypt(shared.data(), 20, shared.data() + 10, capacity));
    EXPECT_EQ(helper.GetLastError(), CCryptoAPIHelper::kBuffersOverlap);
    EXPECT_NE(trace.text.find("Encrypt(2): Buffers overlap"), std::string::npos);

    // Output too small for the plaintext itself, and null buffers.
    Bytes plain(40, 'b');
    Bytes small(30);
    capacity = small.size();
    EXPECT_FALSE(helper.Encrypt(plain.data(), plain.size(), small.data(), capacity));
    EXPECT_NE(trace.text.find("Encrypt(2): Unable to prepare plaintext buffer"), std::string::npos);
    // Set again before each new purpose, because Encrypt takes it by reference and may have
    // changed it.
    capacity = 64;
    EXPECT_FALSE(helper.Encrypt(nullptr, 5, small.data(), capacity));
    EXPECT_EQ(helper.GetLastError(), CCryptoAPIHelper::kErrorInvalidUserBuffer);
    EXPECT_FALSE(helper.Encrypt(plain.data(), plain.size(), nullptr, capacity));
    EXPECT_FALSE(helper.EncryptInPlace(nullptr, 64, 1, length));
    EXPECT_EQ(helper.GetLastError(), CCryptoAPIHelper::kErrorInvalidUserBuffer);
}

TEST_F(CryptoHelperTest, BadKeyOrIvSizesLeaveTheOldKeysWorking) {
    ASSERT_TRUE(helper.SetKeyWithIv(master.data(), master.size(), iv.data(), iv.size()));
    const std::string plain = "same text";
    // The IV is the same for each message, so equal output here means that key and IV are both
    // unchanged. That makes one reference enough to test the old state.
    auto encrypt = [&]() {
        Bytes out(CCryptoAPIHelper::EncryptedSize(plain.size()));
        size_t length = out.size();
        EXPECT_TRUE(helper.Encrypt(reinterpret_cast<const unsigned char*>(plain.data()), plain.size(), out.data(), length));
        return out;
    };
    const Bytes reference = encrypt();

    const Bytes twentyByteKey = Sequence(7, 20);
    const Bytes twelveByteIv = Sequence(7, 12);
    const Bytes otherKey = Sequence(9, 32);
    EXPECT_FALSE(helper.SetKeyWithIv(twentyByteKey.data(), twentyByteKey.size(), iv.data(), iv.size()));
    // The key is good and only the IV is wrong. Both must be checked before either is stored, or
    // the new key would already have replaced the old one.
    EXPECT_FALSE(helper.SetKeyWithIv(otherKey.data(), otherKey.size(), twelveByteIv.data(), twelveByteIv.size()));
    EXPECT_FALSE(helper.SetKeyWithIv(nullptr, 32, iv.data(), iv.size()));
    EXPECT_FALSE(helper.SetKeyWithIv(otherKey.data(), otherKey.size(), nullptr, 16));
    EXPECT_TRUE(helper.HasSessionKeys());
    EXPECT_TRUE(helper.IsIvSet());
    EXPECT_EQ(encrypt(), reference);

    // SetKey itself starts by dropping the old keys.
    EXPECT_FALSE(helper.SetKey(twentyByteKey.data(), twentyByteKey.size()));
    // SetKey differs from SetKeyWithIv here: a bad size leaves the helper with no session keys,
    // and encryption then fails with kBadKey.
    EXPECT_FALSE(helper.HasSessionKeys());
    Bytes buffer(64);
    size_t length = 0;
    EXPECT_FALSE(helper.EncryptInPlace(buffer.data(), buffer.size(), 4, length));
    EXPECT_EQ(helper.GetLastError(), CCryptoAPIHelper::kBadKey);

    // A key without an IV cannot encrypt.
    ASSERT_TRUE(helper.SetKey(master.data(), master.size()));
    // The IV given at the start of the test is gone by now, so after SetKey the caller has to set
    // it again.
    EXPECT_FALSE(helper.EncryptInPlace(buffer.data(), buffer.size(), 4, length));
    EXPECT_EQ(helper.GetLastError(), CCryptoAPIHelper::kInvalidParameter);
    EXPECT_FALSE(helper.SetIv(twelveByteIv.data(), twelveByteIv.size()));
    EXPECT_TRUE(helper.SetIv(iv.data(), iv.size()));
    // Key and IV set one after the other give the same bytes as SetKeyWithIv.
    EXPECT_EQ(encrypt(), reference);
}

TEST_F(CryptoHelperTest, PublicEncryptionOpensWithTheCollectorsPrivateKey) {
    const Bytes blob = DemoKeyBlob();
    // A header of 20 bytes followed by the 128 bytes of a 1024-bit modulus.
    ASSERT_EQ(blob.size(), 148u);
    ASSERT_TRUE(helper.ImportKey(blob.data(), blob.size()));

    const std::string pem = ReadSource("demo/collector_private_key.pem");
    // The BIO reads from the string without copying it, so pem must live at least as long as bio.
    CHandle<BIO, BIO_free> bio(BIO_new_mem_buf(pem.data(), int(pem.size())));
    CHandle<EVP_PKEY, EVP_PKEY_free> priv(PEM_read_bio_PrivateKey(bio.get(), nullptr, nullptr, nullptr));
    ASSERT_TRUE(priv);
    // Takes the ciphertext by value, as it is reversed in place and the caller still needs the
    // original order for rawBlock.
    auto decrypt = [&](Bytes cipher) {
        std::reverse(cipher.begin(), cipher.end());  // back to the PKCS #1 octet order
        CHandle<EVP_PKEY_CTX, EVP_PKEY_CTX_free> ctx(EVP_PKEY_CTX_new(priv.get(), nullptr));
        EXPECT_EQ(EVP_PKEY_decrypt_init(ctx.get()), 1);
        EXPECT_EQ(EVP_PKEY_CTX_set_rsa_padding(ctx.get(), RSA_PKCS1_PADDING), 1);
        // Larger than any block of this key. length goes in as the room and comes back as the size
        // of the message, to which the vector is then cut.
        Bytes plain(256);
        size_t length = plain.size();
        EXPECT_EQ(EVP_PKEY_decrypt(ctx.get(), plain.data(), &length, cipher.data(), cipher.size()), 1);
        plain.resize(length);
        return plain;
    };

    // Without padding removal: the whole 128-byte block as it left, least
    // significant byte first on the wire, is 00 02, nonzero random bytes,
    // 00, then the message (PKCS #1 v1.5 type 2).
    auto rawBlock = [&](Bytes cipher) {
        std::reverse(cipher.begin(), cipher.end());
        CHandle<EVP_PKEY_CTX, EVP_PKEY_CTX_free> ctx(EVP_PKEY_CTX_new(priv.get(), nullptr));
        EXPECT_EQ(EVP_PKEY_decrypt_init(ctx.get()), 1);
        EXPECT_EQ(EVP_PKEY_CTX_set_rsa_padding(ctx.get(), RSA_NO_PADDING), 1);
        Bytes block(256);
        size_t length = block.size();
        EXPECT_EQ(EVP_PKEY_decrypt(ctx.get(), block.data(), &length, cipher.data(), cipher.size()), 1);
        block.resize(length);
        return block;
    };

    Bytes first, second;
    ASSERT_TRUE(helper.PublicEncrypt(master.data(), master.size(), first));
    ASSERT_TRUE(helper.PublicEncrypt(master.data(), master.size(), second));
    EXPECT_EQ(first.size(), 128u);
    EXPECT_NE(first, second);  // random padding
    EXPECT_EQ(decrypt(first), master);
    EXPECT_EQ(decrypt(second), master);
    const Bytes block = rawBlock(first);
    ASSERT_EQ(block.size(), 128u);
    EXPECT_EQ(block[0], 0x00);
    EXPECT_EQ(block[1], 0x02);
    // 128 - 32 - 1 = 95: the zero sits at byte 95, the padding fills bytes 2 to 94 and the message
    // bytes 96 to 127.
    const size_t separator = 128 - master.size() - 1;
    EXPECT_EQ(std::count(block.begin() + 2, block.begin() + separator, 0), 0) << "padding bytes are nonzero";
    EXPECT_EQ(block[separator], 0x00);
    EXPECT_EQ(Bytes(block.begin() + separator + 1, block.end()), master);

    // PKCS #1 v1.5 needs at least 11 bytes of the block for itself, so 128 - 11 = 117 is the
    // longest message and 118 is one too many.
    const Bytes tooLong(118, 'x');
    Bytes out;
    EXPECT_FALSE(helper.PublicEncrypt(tooLong.data(), tooLong.size(), out));
}

TEST_F(CryptoHelperTest, ImportRejectsMalformedBlobs) {
    const Bytes good = DemoKeyBlob();
    struct Case {
        const char* name;
        size_t offset;  // byte to change, or the length to cut to
        unsigned char value;
        bool cut;
    } cases[] = {
        {"private key blob type", 0, 0x07, false},
        {"version", 1, 0x03, false},
        {"algorithm", 5, 0x66, false},
        {"magic RSA2", 11, 0x32, false},
        {"unknown magic", 8, 0x44, false},
        {"modulus cut short", 100, 0, true},
        {"header only", 8, 0, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Each case starts from a fresh copy of the good blob, so it carries exactly one defect.
        Bytes blob = good;
        if (c.cut) {
            blob.resize(c.offset);
        } else {
            blob[c.offset] = c.value;
        }
        EXPECT_FALSE(helper.ImportKey(blob.data(), blob.size()));
        // The good blob is imported only after this loop, so a key present here could only have
        // come from a rejected blob.
        EXPECT_FALSE(helper.HasPublicKey());
    }
    // The blob is good, so the failure can come only from the helper not being acquired.
    CCryptoAPIHelper empty;
    EXPECT_FALSE(empty.ImportKey(good.data(), good.size()));  // not acquired yet
    EXPECT_EQ(empty.GetLastError(), CCryptoAPIHelper::kBadUid);
    EXPECT_TRUE(helper.ImportKey(good.data(), good.size()));

    // A key for signatures (CALG_RSA_SIGN) is the same RSA key.
    Bytes signing = good;
    // The algorithm number starts at byte 4 with its lowest byte first, so byte 5 is the one that
    // tells the RSA kinds apart.
    signing[5] = 0x24;
    EXPECT_TRUE(helper.ImportKey(signing.data(), signing.size()));
    signing[5] = 0x66;
    EXPECT_FALSE(helper.ImportKey(signing.data(), signing.size()));
    // Names the algorithm as the cause, where the loop above only checks that the import fails.
    EXPECT_EQ(helper.GetLastError(), CCryptoAPIHelper::kBadAlgId);
}

}  // namespace
