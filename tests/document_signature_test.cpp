// The publisher's document signatures: the Base64 form they travel in, the
// signing tool and the verifier against each other and against the openssl
// command, and signed documents fetched over HTTPS from the loopback server.
// Start-up with signed documents is in signed_startup_e2e_test.cpp.

#include "core/base64.h"
#include "core/document_signer.h"
#include "core/signature_file.h"
#include "core/signature_verifier.h"
#include "core/signed_release.h"
#include "net/document_source.h"
#include "support/curl_wx_environment.h"
#include "support/temp_dir.h"
#include "support/test_server.h"
#include "support/xdo.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdlib>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

namespace {

const auto* const kEnv = ::testing::AddGlobalTestEnvironment(new CurlWxEnvironment);

std::string Quote(const std::string& text) {
    std::string quoted = "'";
    for (char c : text) quoted += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return quoted + "'";
}

std::string Tool() {
    const char* build = std::getenv("BRAMBLETON_BUILD_DIR");
    return std::string(build ? build : ".") + "/brambleton-sign";
}

std::string Text(const std::vector<unsigned char>& bytes) { return std::string(bytes.begin(), bytes.end()); }

std::string Verify(const SignatureVerifier& verifier, const std::string& document, const std::string& signature) {
    return verifier.Verify(document.data(), document.size(), signature);
}

const char kDocument[] = "<game><files><file url=\"http://example/a.bin\" sha256=\"00\"/></files></game>\n";

}  // namespace

TEST(Base64, DecodesOnlyWholeBase64WithWhiteSpaceAround) {
    struct Case {
        const char* name;
        const char* text;
        bool ok;
        const char* bytes;
    };
    const Case cases[] = {
        {"no padding", "YWJj", true, "abc"},
        {"one pad", "YWI=", true, "ab"},
        {"two pads", "YQ==", true, "a"},
        {"white space around", " \t\r\nYWJj\r\n  ", true, "abc"},
        {"empty", "", false, ""},
        {"only white space", " \n ", false, ""},
        {"white space inside", "YW Jj", false, ""},
        {"line break inside", "YWJj\nYWJj", false, ""},
        {"length not a multiple of four", "YWJjZ", false, ""},
        {"character outside the alphabet", "YW_j", false, ""},
        {"URL-safe alphabet", "YW-j", false, ""},
        {"three pads", "Y===", false, ""},
        {"padding in the middle", "YQ==YWJj", false, ""},
        {"only padding", "====", false, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<unsigned char> bytes{'x'};
        EXPECT_EQ(Base64::Decode(c.text, bytes), c.ok);
        EXPECT_EQ(Text(bytes), c.bytes);
    }
    const std::string binary("\x00\xff\x10\x80", 4);
    std::vector<unsigned char> back;
    ASSERT_TRUE(Base64::Decode(Base64::Encode(reinterpret_cast<const unsigned char*>(binary.data()), 4), back));
    EXPECT_EQ(Text(back), binary);
}

TEST(SignatureVerifier, RefusesKeysThatAreNotThirtyTwoBytesOfBase64) {
    const std::string base64Of31 = Base64::Encode(reinterpret_cast<const unsigned char*>(std::string(31, 'k').data()), 31);
    const std::string base64Of33 = Base64::Encode(reinterpret_cast<const unsigned char*>(std::string(33, 'k').data()), 33);
    for (const std::string& key : {std::string(), std::string("not a key"), base64Of31, base64Of33}) {
        SCOPED_TRACE(key);
        try {
            SignatureVerifier verifier(key);
            ADD_FAILURE() << "accepted";
        } catch (const std::runtime_error& error) {
            EXPECT_STREQ(error.what(),
                         "The document signing key is not the Base64 text of a 32-byte Ed25519 public key");
        }
    }
}

// The tool's key file: private to its owner, and never written over.
TEST(DocumentSigner, KeyFilesAreMadeForTheOwnerOnlyAndNeverReplaced) {
    TempDir dir;
    const std::string keyFile = dir.File("publisher.pem");
    const std::string publicKey = DocumentSigner::GenerateKey(keyFile);
    struct stat info {};
    ASSERT_EQ(::stat(keyFile.c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0600u);
    const std::string pem = dir.Read("publisher.pem");
    EXPECT_EQ(pem.rfind("-----BEGIN PRIVATE KEY-----\n", 0), 0u) << pem;
    EXPECT_EQ(DocumentSigner(keyFile).PublicKey(), publicKey);

    EXPECT_THROW(DocumentSigner::GenerateKey(keyFile), std::runtime_error);
    EXPECT_EQ(dir.Read("publisher.pem"), pem);

    // Not a key, or a key of another kind.
    dir.Write("text.pem", "hello\n");
    EXPECT_THROW(DocumentSigner(dir.File("text.pem")), std::runtime_error);
    Xdo::Run("openssl genpkey -algorithm ec -pkeyopt ec_paramgen_curve:P-256 -out " + Quote(dir.File("ec.pem")) +
             " 2>/dev/null");
    EXPECT_THROW(DocumentSigner(dir.File("ec.pem")), std::runtime_error);
}

TEST(SignatureVerifier, AcceptsOnlyTheKeysSignatureOfTheExactBytes) {
    TempDir dir;
    const std::string publicKey = DocumentSigner::GenerateKey(dir.File("a.pem"));
    DocumentSigner::GenerateKey(dir.File("b.pem"));
    const DocumentSigner signer(dir.File("a.pem"));
    const DocumentSigner other(dir.File("b.pem"));
    const SignatureVerifier verifier(publicKey);
    const std::string document = kDocument;
    const std::string signature = signer.Sign(document.data(), document.size());
    EXPECT_EQ(signature.size(), 88u);

    std::string changed = document;
    changed[20] ^= 0x01;
    std::string flipped = signature;
    flipped[10] = flipped[10] == 'A' ? 'B' : 'A';
    struct Case {
        const char* name;
        std::string document;
        std::string signature;
        const char* why;
    };
    const Case cases[] = {
        {"good", document, signature, ""},
        {"white space around", document, " \t" + signature + "\r\n\n", ""},
        {"empty document signed", "", signer.Sign("", 0), ""},
        {"document changed by one bit", changed, signature, "wrong signature"},
        {"document with a byte more", document + "\n", signature, "wrong signature"},
        {"signature changed", document, flipped, "wrong signature"},
        {"signature by another key", document, other.Sign(document.data(), document.size()), "wrong signature"},
        {"empty signature", document, "", "not the Base64 text of a 64-byte signature"},
        {"not Base64", document, "this is not a signature", "not the Base64 text of a 64-byte signature"},
        {"63 bytes", document, Base64::Encode(reinterpret_cast<const unsigned char*>(std::string(63, 's').data()), 63),
         "not the Base64 text of a 64-byte signature"},
        {"two signatures on two lines", document, signature + "\n" + signature,
         "not the Base64 text of a 64-byte signature"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(Verify(verifier, c.document, c.signature), c.why);
    }
}

// Known answers both ways with the openssl command: what the tool signs,
// openssl verifies with the public key the tool printed; what openssl signs,
// the program's verifier accepts with the key as the tool reads it.
TEST(SigningTool, SignaturesAgreeWithTheOpensslCommandBothWays) {
    TempDir dir;
    const std::string document = dir.Write("tolvo_ex_ket.xml", kDocument);
    const std::string texts = dir.Write("tolvo_ex_multi_lang.xml", "<texts/>\n");

    const std::string printed = Xdo::Run(Quote(Tool()) + " keygen " + Quote(dir.File("tool.pem")) + " 2>/dev/null");
    ASSERT_EQ(printed.size(), 45u) << "the Base64 key and a line feed: " << printed;
    const std::string publicKey = printed.substr(0, 44);
    // Both documents in one call, each with the release and the expiry.
    EXPECT_EQ(Xdo::Run(Quote(Tool()) + " sign --release 42 --expires 2031-07-09 " + Quote(dir.File("tool.pem")) + " " +
                       Quote(document) + " " + Quote(texts)),
              document + ".sig\n" + texts + ".sig\n");
    const std::string sig = dir.Read("tolvo_ex_ket.xml.sig");
    ASSERT_EQ(sig.rfind("release: 42\nexpires: 2031-07-09\nsignature: ", 0), 0u) << sig;
    ASSERT_EQ(sig.size(), 43u + 88u + 1u) << sig;
    EXPECT_EQ(sig.back(), '\n');
    EXPECT_EQ(dir.Read("tolvo_ex_multi_lang.xml.sig").rfind("release: 42\nexpires: 2031-07-09\n", 0), 0u);

    // What the signature covers, as the README gives it to a publisher.
    const std::string covered = dir.Write(
        "covered.bin", std::string("brambleton signed document\nrelease: 42\nexpires: 2031-07-09\n\n") + kDocument);

    // openssl wants the key as SubjectPublicKeyInfo and the signature raw:
    // the 12-byte DER prefix of an Ed25519 key, then the 32 bytes printed.
    std::vector<unsigned char> raw;
    ASSERT_TRUE(Base64::Decode(publicKey, raw));
    const std::string prefix("\x30\x2a\x30\x05\x06\x03\x2b\x65\x70\x03\x21\x00", 12);
    dir.Write("tool.pub.der", prefix + Text(raw));
    std::vector<unsigned char> signature;
    ASSERT_TRUE(Base64::Decode(sig.substr(43), signature));
    dir.Write("tool.sig.bin", Text(signature));
    const std::string verify = "openssl pkeyutl -verify -pubin -keyform DER -inkey " + Quote(dir.File("tool.pub.der")) +
                               " -rawin -sigfile " + Quote(dir.File("tool.sig.bin")) + " -in ";
    EXPECT_EQ(Xdo::Run(verify + Quote(covered) + " 2>&1"), "Signature Verified Successfully\n");
    EXPECT_EQ(Xdo::Run(verify + Quote(document) + " 2>&1"), "Signature Verification Failure\n");

    // The other way: a key and a signature made by openssl alone.
    Xdo::Run("openssl genpkey -algorithm ed25519 -out " + Quote(dir.File("openssl.pem")));
    Xdo::Run("openssl pkeyutl -sign -rawin -inkey " + Quote(dir.File("openssl.pem")) + " -in " + Quote(covered) +
             " -out " + Quote(dir.File("openssl.sig.bin")));
    const std::string opensslSignature = dir.Read("openssl.sig.bin");
    ASSERT_EQ(opensslSignature.size(), 64u);
    const std::string der = Xdo::Run("openssl pkey -in " + Quote(dir.File("openssl.pem")) + " -pubout -outform DER");
    ASSERT_EQ(der.size(), 44u);
    const std::string opensslKey =
        Base64::Encode(reinterpret_cast<const unsigned char*>(der.data()) + 12, 32);
    EXPECT_EQ(Xdo::Run(Quote(Tool()) + " pubkey " + Quote(dir.File("openssl.pem"))), opensslKey + "\n");
    const SignatureVerifier verifier(opensslKey);
    const std::string encoded =
        Base64::Encode(reinterpret_cast<const unsigned char*>(opensslSignature.data()), opensslSignature.size());
    const std::string coveredBytes = dir.Read("covered.bin");
    EXPECT_EQ(Verify(verifier, coveredBytes, encoded), "");
    EXPECT_EQ(Verify(verifier, coveredBytes + " ", encoded), "wrong signature");
    EXPECT_EQ(Verify(SignatureVerifier(publicKey), coveredBytes, encoded), "wrong signature");
}

TEST(SigningTool, RefusesToReplaceAKeyAndExplainsItsUse) {
    TempDir dir;
    dir.Write("taken.pem", "precious");
    EXPECT_EQ(Xdo::Run(Quote(Tool()) + " keygen " + Quote(dir.File("taken.pem")) + " 2>&1; echo \"exit $?\""),
              "brambleton-sign: Cannot create " + dir.File("taken.pem") + ": File exists\nexit 1\n");
    EXPECT_EQ(dir.Read("taken.pem"), "precious");
    EXPECT_NE(Xdo::Run(Quote(Tool()) + " sign 2>&1; echo \"exit $?\"").find("usage: brambleton-sign"),
              std::string::npos);

    // Never a signature without a release and an expiry, nor with ones that
    // are not a number and a date.
    DocumentSigner::GenerateKey(dir.File("key.pem"));
    const std::string document = dir.Write("doc.xml", kDocument);
    struct Case {
        const char* name;
        std::string options;
        std::string says;
    };
    const Case cases[] = {
        {"no options", "", "sign needs --release and --expires"},
        {"no expiry", "--release 3", "sign needs --release and --expires"},
        {"no release", "--expires 2030-01-01", "sign needs --release and --expires"},
        {"release not a number", "--release 3a --expires 2030-01-01", "The release \"3a\" is not a number"},
        {"negative release", "--release -3 --expires 2030-01-01", "The release \"-3\" is not a number"},
        {"expiry not a date", "--release 3 --expires 2030-02-30", "The expiry \"2030-02-30\" is not a date"},
        {"expiry in another form", "--release 3 --expires 1.1.2030", "The expiry \"1.1.2030\" is not a date"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string out = Xdo::Run(Quote(Tool()) + " sign " + c.options + " " + Quote(dir.File("key.pem")) + " " +
                                         Quote(document) + " 2>&1; echo \"exit $?\"");
        EXPECT_NE(out.find(c.says), std::string::npos) << out;
        EXPECT_EQ(out.find("exit 0"), std::string::npos) << out;
        struct stat info {};
        EXPECT_NE(::stat((document + ".sig").c_str(), &info), 0) << "a signature was written";
    }
}

// The signature file: three named lines, each once, white space and blank
// lines around them ignored; anything else is refused with why.
TEST(SignatureFile, ReadsOnlyAReleaseAnExpiryAndASignature) {
    struct Case {
        const char* name;
        std::string text;
        std::string why;
        uint64_t release;
        const char* expires;
    };
    const std::string sig = std::string(88, 'A');
    const Case cases[] = {
        {"as written", "release: 7\nexpires: 2030-01-31\nsignature: " + sig + "\n", "", 7, "2030-01-31"},
        {"other order, CR LF, blanks", "\r\n  signature:" + sig + "\r\nexpires :2030-01-31 \r\n\nrelease:  7\r\n",
         "", 7, "2030-01-31"},
        {"the largest release", "release: 999999999999999999\nexpires: 2030-01-31\nsignature: " + sig, "",
         999999999999999999ull, "2030-01-31"},
        {"a leap day", "release: 1\nexpires: 2028-02-29\nsignature: " + sig, "", 1, "2028-02-29"},
        {"a bare signature of old", sig + "\n", "a line without a name: \"" + sig.substr(0, 40) + "\"", 0, ""},
        {"empty", "", "no release line", 0, ""},
        {"no expiry", "release: 7\nsignature: " + sig, "no expires line", 0, ""},
        {"no signature", "release: 7\nexpires: 2030-01-31\n", "no signature line", 0, ""},
        {"two releases", "release: 7\nrelease: 9\nexpires: 2030-01-31\nsignature: " + sig, "two release lines", 0, ""},
        {"an unknown line", "release: 7\nexpires: 2030-01-31\nkey: 1\nsignature: " + sig, "an unknown line \"key\"", 0,
         ""},
        {"names are lower case", "Release: 7\nexpires: 2030-01-31\nsignature: " + sig, "an unknown line \"Release\"", 0,
         ""},
        {"negative release", "release: -7\nexpires: 2030-01-31\nsignature: " + sig,
         "the release is not a number: \"-7\"", 0, ""},
        {"release too long", "release: 1000000000000000000\nexpires: 2030-01-31\nsignature: " + sig,
         "the release is not a number: \"1000000000000000000\"", 0, ""},
        {"empty release", "release:\nexpires: 2030-01-31\nsignature: " + sig, "the release is not a number: \"\"", 0,
         ""},
        {"not a leap year", "release: 1\nexpires: 2027-02-29\nsignature: " + sig,
         "the expiry is not a date YYYY-MM-DD: \"2027-02-29\"", 0, ""},
        {"month 13", "release: 1\nexpires: 2027-13-01\nsignature: " + sig,
         "the expiry is not a date YYYY-MM-DD: \"2027-13-01\"", 0, ""},
        {"a time too", "release: 1\nexpires: 2027-01-01T00:00\nsignature: " + sig,
         "the expiry is not a date YYYY-MM-DD: \"2027-01-01T00:00\"", 0, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        SignatureFile file;
        EXPECT_EQ(SignatureFile::Parse(c.text, file), c.why);
        if (!c.why.empty()) continue;
        EXPECT_EQ(file.release, c.release);
        EXPECT_EQ(file.expires, c.expires);
        EXPECT_EQ(file.signature, sig);
    }
    long long day = 0;
    ASSERT_TRUE(SignatureFile::DayNumber("1970-01-01", day));
    EXPECT_EQ(day, 0);
    ASSERT_TRUE(SignatureFile::DayNumber("2000-03-01", day));
    EXPECT_EQ(day, 11017);
}

// A build may trust several keys (rotation): a signature by any of them is
// good, by another key it is not, and every key must be a key.
TEST(SignatureVerifier, TakesASignatureByAnyOfItsKeys) {
    TempDir dir;
    const std::string oldKey = DocumentSigner::GenerateKey(dir.File("old.pem"));
    const std::string newKey = DocumentSigner::GenerateKey(dir.File("new.pem"));
    DocumentSigner::GenerateKey(dir.File("other.pem"));
    const std::string document = kDocument;
    const auto signedBy = [&](const char* key) {
        return DocumentSigner(dir.File(key)).Sign(document.data(), document.size());
    };
    const SignatureVerifier both(oldKey + "," + newKey);
    EXPECT_EQ(Verify(both, document, signedBy("old.pem")), "");
    EXPECT_EQ(Verify(both, document, signedBy("new.pem")), "");
    EXPECT_EQ(Verify(both, document, signedBy("other.pem")), "wrong signature");
    EXPECT_EQ(Verify(SignatureVerifier(newKey), document, signedBy("old.pem")), "wrong signature");
    for (const std::string& keys : {oldKey + ",", "," + newKey, oldKey + ",," + newKey}) {
        SCOPED_TRACE(keys);
        EXPECT_THROW(SignatureVerifier verifier(keys), std::runtime_error);
    }
}

// Documents from a configuration server over HTTPS: the server's certificate
// is checked against the CA that CURL_CA_BUNDLE (or SSL_CERT_FILE) names, a
// redirect to plain HTTP is not followed, and the signature comes the same
// way as the document.
class HttpsDocuments : public ::testing::Test {
protected:
    void SetUp() override {
        const std::string publicKey = DocumentSigner::GenerateKey(keys.File("publisher.pem"));
        verifier = std::make_unique<SignatureVerifier>(publicKey);
        const DocumentSigner signer(keys.File("publisher.pem"));
        www.Write("config/doc.xml", kDocument);
        www.Write("config/doc.xml.sig", signer.SignatureFileText(kDocument, sizeof kDocument - 1, 3, "2099-12-31"));
        plain = std::make_unique<TestServer>("file_server.py", std::vector<std::string>{"--root", www.Path()});
        tls = std::make_unique<TestServer>(
            "file_server.py",
            std::vector<std::string>{"--root", www.Path(), "--cert-dir", certs.Path(), "--fault",
                                     "/config/moved.xml=redirect=" + plain->Url("config/doc.xml")});
        saved = std::getenv("CURL_CA_BUNDLE") ? std::getenv("CURL_CA_BUNDLE") : "";
        setenv("CURL_CA_BUNDLE", certs.File("ca.pem").c_str(), 1);
    }
    void TearDown() override {
        if (saved.empty())
            unsetenv("CURL_CA_BUNDLE");
        else
            setenv("CURL_CA_BUNDLE", saved.c_str(), 1);
    }
    std::string Url(const std::string& path) const {
        return "https://127.0.0.1:" + std::to_string(tls->Port()) + "/" + path;
    }
    std::string Read(const std::string& path) const {
        const std::vector<char> bytes =
            DocumentSource::Read(Url(path), false, DocumentSource::LastFailure::Rethrow, verifier.get());
        return std::string(bytes.begin(), bytes.end());
    }

    TempDir keys, www, certs;
    std::unique_ptr<SignatureVerifier> verifier;
    std::unique_ptr<TestServer> plain, tls;
    std::string saved;
};

TEST_F(HttpsDocuments, AreReadFromAServerWithAKnownCertificateOnly) {
    EXPECT_EQ(Read("config/doc.xml"), std::string(kDocument) + '\0');

    // A CA of another server, and only the system's CAs: the test server is
    // a stranger to both.
    TempDir otherCerts;
    TestServer other("file_server.py", {"--root", www.Path(), "--cert-dir", otherCerts.Path()});
    for (const char* bundle : {"other", ""}) {
        SCOPED_TRACE(bundle);
        if (*bundle)
            setenv("CURL_CA_BUNDLE", otherCerts.File("ca.pem").c_str(), 1);
        else
            unsetenv("CURL_CA_BUNDLE");
        try {
            Read("config/doc.xml");
            ADD_FAILURE() << "read from an unknown server";
        } catch (const std::runtime_error& error) {
            EXPECT_EQ(std::string(error.what()).rfind("Invalid code of http accessor : ", 0), 0u) << error.what();
            EXPECT_NE(std::string(error.what()).find("[60]"), std::string::npos) << error.what();
        }
    }

    // SSL_CERT_FILE serves when CURL_CA_BUNDLE is not set.
    setenv("SSL_CERT_FILE", certs.File("ca.pem").c_str(), 1);
    EXPECT_EQ(Read("config/doc.xml"), std::string(kDocument) + '\0');
    unsetenv("SSL_CERT_FILE");
}

TEST_F(HttpsDocuments, AreNeverRedirectedToPlainHttp) {
    try {
        Read("config/moved.xml");
        ADD_FAILURE() << "followed the redirect";
    } catch (const std::runtime_error& error) {
        EXPECT_NE(std::string(error.what()).find("[1]"), std::string::npos) << error.what();
    }
    const std::string stats = Xdo::Run("curl -s -m 10 " + plain->Url("_stats"));
    EXPECT_EQ(stats.find("/config/doc.xml"), std::string::npos) << stats;
}

TEST_F(HttpsDocuments, CarryTheirSignatureTheSameWay) {
    www.Write("config/doc.xml.sig",
              DocumentSigner(keys.File("publisher.pem")).SignatureFileText("other", 5, 3, "2099-12-31"));
    try {
        Read("config/doc.xml");
        ADD_FAILURE() << "a wrong signature passed";
    } catch (const std::runtime_error& error) {
        EXPECT_EQ(std::string(error.what()), "Signature did not verify : " + Url("config/doc.xml") + " (wrong signature)");
    }
}

// What a signed document's signature file says reaches the caller only when
// the signature covers it: a release or an expiry changed after signing, or a
// signature file moved to another document, does not verify.
TEST(SignedDocuments, CarryTheirReleaseAndExpiryUnderTheSignature) {
    TempDir keys, www;
    const std::string publicKey = DocumentSigner::GenerateKey(keys.File("publisher.pem"));
    const SignatureVerifier verifier(publicKey);
    const DocumentSigner signer(keys.File("publisher.pem"));
    const std::string good = signer.SignatureFileText(kDocument, sizeof kDocument - 1, 12, "2030-05-06");
    www.Write("doc.xml", kDocument);
    www.Write("other.xml", "<texts/>\n");
    TestServer server("file_server.py", {"--root", www.Path()});

    const auto replaced = [&](const std::string& from, const std::string& to) {
        std::string text = good;
        text.replace(text.find(from), from.size(), to);
        return text;
    };
    struct Case {
        const char* name;
        std::string document;
        std::string signatureFile;
        std::string why;
    };
    const Case cases[] = {
        {"as signed", "doc.xml", good, ""},
        {"release raised", "doc.xml", replaced("release: 12", "release: 13"), "wrong signature"},
        {"expiry moved", "doc.xml", replaced("2030-05-06", "2031-05-06"), "wrong signature"},
        {"beside another document", "other.xml", good, "wrong signature"},
        {"a bare signature of the document alone", "doc.xml",
         signer.Sign(kDocument, sizeof kDocument - 1) + "\n", "a line without a name: \"" +
                                                                    signer.Sign(kDocument, sizeof kDocument - 1).substr(0, 40) + "\""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        www.Write(c.document + ".sig", c.signatureFile);
        SignedRelease release;
        try {
            DocumentSource::Read(server.Url(c.document), false, DocumentSource::LastFailure::Rethrow, &verifier,
                                 &release);
            EXPECT_EQ(c.why, "");
            EXPECT_EQ(release.release, 12u);
            EXPECT_EQ(release.expires, "2030-05-06");
            long long day = 0;
            SignatureFile::DayNumber("2030-05-06", day);
            EXPECT_EQ(release.expiresDay, day);
            EXPECT_EQ(release.digest.size(), 64u);
        } catch (const std::runtime_error& error) {
            EXPECT_EQ(error.what(), "Signature did not verify : " + server.Url(c.document) + " (" + c.why + ")");
        }
    }
    // Another signing of the same bytes and release with another expiry is
    // another digest: the program tells the two apart.
    www.Write("doc.xml.sig", good);
    SignedRelease first, second;
    DocumentSource::Read(server.Url("doc.xml"), false, DocumentSource::LastFailure::Rethrow, &verifier, &first);
    www.Write("doc.xml.sig", signer.SignatureFileText(kDocument, sizeof kDocument - 1, 12, "2030-05-07"));
    DocumentSource::Read(server.Url("doc.xml"), false, DocumentSource::LastFailure::Rethrow, &verifier, &second);
    EXPECT_NE(first.digest, second.digest);
}

// Everything read whole into memory has a cap: an answer that passes it is
// refused as soon as its announced length or its bytes pass it, the rest
// unread, and never asked for again; an answer of exactly the cap is taken.
TEST(SizeCaps, RefuseAnAnswerAsSoonAsItPassesTheCap) {
    TempDir www;
    constexpr size_t kCap = CURLer::kDocumentCap;
    const std::string huge = std::to_string(300u << 20);
    TestServer server("file_server.py",
                      {"--root", www.Path(), "--fault", "/huge.xml=filler=" + huge, "--fault",
                       "/huge-chunked.xml=filler=" + huge + ",nolength", "--fault",
                       "/just-over.xml=filler=" + std::to_string(kCap + 1) + ",nolength", "--fault",
                       "/at-cap.xml=filler=" + std::to_string(kCap) + ",nolength", "--fault",
                       "/small.sig=filler=" + std::to_string(CURLer::kSignatureCap + 1) + ",nolength"});
    struct Case {
        const char* name;
        const char* path;
        size_t cap;
        bool refused;
    };
    const Case cases[] = {
        {"300 MiB with its length", "huge.xml", kCap, true},
        {"300 MiB chunked", "huge-chunked.xml", kCap, true},
        {"one byte over, chunked", "just-over.xml", kCap, true},
        {"exactly the cap, chunked", "at-cap.xml", kCap, false},
        {"a signature's cap", "small.sig", CURLer::kSignatureCap, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Xdo::Run("curl -s -m 10 " + server.Url("_reset"));
        for (DocumentSource::LastFailure last : {DocumentSource::LastFailure::Clear, DocumentSource::LastFailure::Rethrow}) {
            try {
                const std::vector<char> bytes =
                    DocumentSource::Read(server.Url(c.path), false, last, nullptr, nullptr, c.cap);
                EXPECT_FALSE(c.refused);
                EXPECT_EQ(bytes.size(), c.cap + 1);  // with the zero byte
            } catch (const CURLer::TooLargeError& error) {
                EXPECT_TRUE(c.refused);
                EXPECT_EQ(error.what(), "Answer larger than " + std::to_string(c.cap) + " bytes : " + server.Url(c.path));
                EXPECT_EQ(error.Reason(), "the answer was too large");
            }
        }
        const std::string stats = Xdo::Run("curl -s -m 10 " + server.Url("_stats"));
        // One GET per read: a refused answer is not asked for again.
        EXPECT_NE(stats.find("\"get\": 2"), std::string::npos) << stats;
    }

    // A local file is held to the same cap.
    const std::string local = www.Write("local.xml", std::string(CURLer::kSignatureCap + 1, 'x'));
    EXPECT_THROW(DocumentSource::Read(local, true, DocumentSource::LastFailure::Clear, nullptr, nullptr,
                                      CURLer::kSignatureCap),
                 CURLer::TooLargeError);
    www.Write("local.xml", std::string(CURLer::kSignatureCap, 'x'));
    EXPECT_EQ(DocumentSource::Read(local, true, DocumentSource::LastFailure::Clear, nullptr, nullptr,
                                   CURLer::kSignatureCap)
                  .size(),
              CURLer::kSignatureCap);
}
