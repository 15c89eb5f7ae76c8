// Start-up of the program built with a document signing key (the demo's:
// its own brambleton-signed, and brambleton-signed-https for a configuration
// server over HTTPS), under the test display, in a temporary HOME, against
// the loopback server on the built-in configuration port. Every document
// must carry a good signature and every file a sha256 digest; anything else
// ends start-up in its stage before a package file is asked for.

#include "app/brambleton.h"
#include "config/release_record.h"
#include "config/sha1.h"
#include "core/document_signer.h"
#include "core/signature_file.h"
#include "support/app_process.h"
#include "support/sha256_hex.h"
#include "support/temp_dir.h"
#include "support/test_server.h"
#include "support/xdo.h"

#include <gtest/gtest.h>
#include <json/reader.h>
#include <json/value.h>
#include <signal.h>
#include <wx/datetime.h>

#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <optional>
#include <functional>
#include <memory>
#include <regex>
#include <set>
#include <sstream>

namespace {

const char kLanguageDocument[] = "config/tolvo_ex_multi_lang.xml";
const char kConfigDocument[] = "config/tolvo_ex_ket.xml";

const char kLanguage[] = R"(<?xml version="1.0" encoding="UTF-8"?>
<texts><lang code="en">
  <msg id="T_TITLE">Signed Check</msg>
</lang></texts>
)";

std::string ReadText(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

std::string Port() {
    std::smatch m;
    const std::string url = brambleton::ConfigDocumentUrl().ToStdString();
    std::regex_search(url, m, std::regex(":(\\d+)/"));
    return m[1];
}


class SignedStartup : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_NE(getenv("DISPLAY"), nullptr) << "needs the test display (scripts/test)";
        www.Write("game.bin", "the package file");
        WriteDocuments(Config(true));
    }

    // The configuration lists one package file, with or without its digest,
    // and a throw-interval address: neither may be asked for when start-up
    // fails.
    std::string Config(bool digest) const {
        const std::string origin = Scheme() + "://127.0.0.1:" + Port();
        return "<game><patch version=\"1.0\"/>"
               "<seeds><seed type=\"getthrowinterval\" url=\"" + origin + "/interval.json\"/></seeds>"
               "<files><file group=\"game\" url=\"" + origin + "/game.bin\" hash=\"16\" id=\"1\"" +
               (digest ? " sha256=\"" + Sha256Hex("the package file") + "\"" : std::string()) +
               "/></files><window title=\"${T_TITLE} Window\"/></game>\n";
    }

    // Both documents, each with its signature by the demo key.
    void WriteDocuments(const std::string& config) {
        www.Write(kLanguageDocument, kLanguage);
        www.Write(kConfigDocument, config);
        Sign(kLanguageDocument);
        Sign(kConfigDocument);
    }
    void Sign(const std::string& document, const std::string& keyFile = DemoKey(), uint64_t release = 1,
              const std::string& expires = "2099-12-31") {
        const std::string bytes = www.Read(document);
        www.Write(document + ".sig", DocumentSigner(keyFile).SignatureFileText(bytes.data(), bytes.size(), release, expires));
    }
    static std::string DemoKey() { return TestServer::SourceDir() + "/demo/signing_private_key.pem"; }

    virtual std::string Scheme() const { return "http"; }
    virtual std::string Program() const { return variant; }

    void StartServer(std::vector<std::string> extra = {}) {
        std::vector<std::string> args{"--root", www.Path(), "--port", Port()};
        args.insert(args.end(), extra.begin(), extra.end());
        server = std::make_unique<TestServer>("file_server.py", args);
    }

    // Standard error goes to a file: before the log file exists (stage 0)
    // that is where the program's log lines go.
    std::unique_ptr<AppProcess> Start(std::map<std::string, std::string> env = {}) {
        env.insert({{"HOME", home.Path()},
                    {"XDG_DATA_HOME", ""},
                    {"LANG", "en_US.UTF-8"},
                    {"LC_ALL", ""},
                    {"LC_MESSAGES", ""}});
        return std::make_unique<AppProcess>(
            "/bin/sh", std::vector<std::string>{"-c", "exec \"$0\" 2>\"$1\"", AppProcess::ProgramDir() + "/" + Program(), ErrFile()},
            env);
    }

    std::string ErrFile() const { return home.File("stderr.txt"); }
    std::string WorkFolder() const {
        return home.Path() + "/.local/share/TALVEN/" + Program() + "/" + Sha1::Sha1Hex(DocumentUrl(kConfigDocument)).ToStdString();
    }
    std::string Log() const {
        return ReadText(WorkFolder() + "/" + wxDateTime::Now().Format("%Y-%m-%d.log").ToStdString());
    }
    std::string DocumentUrl(const std::string& document) const {
        return Scheme() + "://127.0.0.1:" + Port() + "/" + document;
    }

    // The paths the server was asked for, and a fresh count.
    std::set<std::string> Requested(const std::string& curlOptions = "") const {
        const std::string stats = Xdo::Run("curl -s -m 10 " + curlOptions + " " + Scheme() + "://127.0.0.1:" + Port() + "/_stats");
        Xdo::Run("curl -s -m 10 " + curlOptions + " " + Scheme() + "://127.0.0.1:" + Port() + "/_reset");
        Json::Value root;
        std::istringstream in(stats);
        std::string errors;
        Json::CharReaderBuilder builder;
        std::set<std::string> paths;
        if (Json::parseFromStream(builder, in, &root, &errors) && root.isObject())
            for (const std::string& name : root.getMemberNames()) paths.insert(name);
        return paths;
    }

    // Presses Return on the message box titled caption and waits for the end.
    int DismissAndWait(AppProcess& app, const std::string& caption) {
        std::string box = Xdo::WaitFor("^" + caption + "$", 30000, app.Pid());
        EXPECT_FALSE(box.empty()) << "no \"" << caption << "\" box";
        if (!box.empty()) Xdo::Key(box, "Return");
        return app.Wait(10000);
    }

    // Starts the program, expects the main window, and ends it.
    void ExpectMainWindow(const std::map<std::string, std::string>& env = {}) {
        auto app = Start(env);
        EXPECT_FALSE(Xdo::WaitFor("^Signed Check Window$", 30000, app->Pid()).empty())
            << "no main window\n" << ReadText(ErrFile()) << Log();
        app->Kill(SIGKILL);
        app->Wait(5000);
    }

    TempDir www;
    TempDir home;
    std::unique_ptr<TestServer> server;
    // The program under test: the demo key alone, the demo key and the
    // rotation key, or the demo key with a lowest release of 5.
    std::string variant = "brambleton-signed";
};

// YYYY-MM-DD of today (UTC) plus days.
std::string DayFromToday(int days) {
    const time_t when = std::time(nullptr) + static_cast<time_t>(days) * 86400;
    std::tm utc{};
    gmtime_r(&when, &utc);
    char text[16];
    std::strftime(text, sizeof text, "%Y-%m-%d", &utc);
    return text;
}

// Peak resident memory of a running process in KiB (VmHWM), 0 if unknown.
long PeakKib(pid_t pid) {
    std::istringstream status(ReadText("/proc/" + std::to_string(pid) + "/status"));
    std::string line;
    while (std::getline(status, line))
        if (line.rfind("VmHWM:", 0) == 0) return std::atol(line.c_str() + 6);
    return 0;
}

}  // namespace

// Each way a document can fail its signature, for either document, and a
// signed file list without a digest. The language texts fail stage 0 (the
// fixed box; the reason on standard error, as there is no log file yet), the
// configuration fails stage 3 (the "E_INIT" box and log line). Either way the
// program asks for nothing after the document that failed: no further
// document, no throw interval, no package file.
TEST_F(SignedStartup, EveryDocumentNeedsItsPublishersSignature) {
    StartServer();
    const std::set<std::string> languageOnly = {"/config/tolvo_ex_multi_lang.xml",
                                                "/config/tolvo_ex_multi_lang.xml.sig"};
    std::set<std::string> bothDocuments = languageOnly;
    bothDocuments.insert({"/config/tolvo_ex_ket.xml", "/config/tolvo_ex_ket.xml.sig"});

    TempDir otherKey;
    DocumentSigner::GenerateKey(otherKey.File("other.pem"));
    struct Case {
        const char* name;
        const char* document;
        std::function<void()> spoil;
        // Without the document's address before it.
        std::string why;
    };
    const Case cases[] = {
        {"configuration without a signature", kConfigDocument,
         [&] { std::remove(www.File(std::string(kConfigDocument) + ".sig").c_str()); },
         "(no signature: Unexpected http status code of http accessor [404])"},
        {"language texts without a signature", kLanguageDocument,
         [&] { std::remove(www.File(std::string(kLanguageDocument) + ".sig").c_str()); },
         "(no signature: Unexpected http status code of http accessor [404])"},
        {"empty signature", kConfigDocument, [&] { www.Write(std::string(kConfigDocument) + ".sig", ""); },
         "(empty signature)"},
        {"signature that is not Base64", kLanguageDocument,
         [&] {
             www.Write(std::string(kLanguageDocument) + ".sig",
                       "release: 1\nexpires: 2099-12-31\nsignature: not base64!\n");
         },
         "(not the Base64 text of a 64-byte signature)"},
        {"signature that is white space", kConfigDocument,
         [&] { www.Write(std::string(kConfigDocument) + ".sig", " \r\n"); }, "(no release line)"},
        {"signature without its release", kConfigDocument,
         [&] {
             const std::string sig = www.Read(std::string(kConfigDocument) + ".sig");
             www.Write(std::string(kConfigDocument) + ".sig", sig.substr(sig.find("expires")));
         },
         "(no release line)"},
        {"signature by another key", kConfigDocument, [&] { Sign(kConfigDocument, otherKey.File("other.pem")); },
         "(wrong signature)"},
        {"language texts changed by one byte after signing", kLanguageDocument,
         [&] {
             std::string text = kLanguage;
             text[text.find("Signed")] = 's';
             www.Write(kLanguageDocument, text);
         },
         "(wrong signature)"},
        {"configuration changed by one byte after signing", kConfigDocument,
         [&] {
             // The file's address moved to another server's.
             std::string text = Config(true);
             text[text.find("/game.bin") - 1] = '9';
             www.Write(kConfigDocument, text);
         },
         "(wrong signature)"},
        {"the language texts' signature beside the configuration", kConfigDocument,
         [&] {
             www.Write(std::string(kConfigDocument) + ".sig", www.Read(std::string(kLanguageDocument) + ".sig"));
         },
         "(wrong signature)"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        WriteDocuments(Config(true));
        c.spoil();
        Requested();
        const std::string before = Log();
        auto app = Start();
        EXPECT_NE(DismissAndWait(*app, "Error"), -1);
        const std::string line = "Signature did not verify : " + DocumentUrl(c.document) + " " + c.why + "\n";
        if (std::string(c.document) == kLanguageDocument) {
            EXPECT_NE(ReadText(ErrFile()).find("[E] Initialization failed : " + line), std::string::npos)
                << ReadText(ErrFile());
            // The log names the server and the reason, with the same text.
            const std::string log = Log();
            EXPECT_NE(log.find(" : the signature did not verify (" + line.substr(0, line.size() - 1) + ")\n",
                               before.size()),
                      std::string::npos)
                << log;
            EXPECT_EQ(Requested(), languageOnly);
        } else {
            const std::string log = Log();
            EXPECT_NE(log.find("[E] ${E_INIT}\n detail(3) : " + line, before.size()), std::string::npos) << log;
            EXPECT_EQ(Requested(), bothDocuments);
        }
    }

    // A signed configuration may not list a file without a digest: the
    // "execute" targets only ever run from bytes the signed list fixes.
    WriteDocuments(Config(false));
    Requested();
    auto app = Start();
    EXPECT_NE(DismissAndWait(*app, "Error"), -1);
    EXPECT_NE(Log().find("[E] ${E_INIT}\n detail(3) : Missing sha256 of file : " + Scheme() + "://127.0.0.1:" +
                         Port() + "/game.bin\n"),
              std::string::npos)
        << Log();
    EXPECT_EQ(Requested(), bothDocuments);

    // Good signatures (white space around one of them) lead to the window;
    // the package file waits for the player.
    WriteDocuments(Config(true));
    www.Write(std::string(kLanguageDocument) + ".sig",
              "  \r\n" + www.Read(std::string(kLanguageDocument) + ".sig") + "\r\n");
    ExpectMainWindow();
    EXPECT_EQ(Requested().count("/game.bin"), 0u);
}

class SignedHttpsStartup : public SignedStartup {
protected:
    std::string Scheme() const override { return "https"; }
    std::string Program() const override { return "brambleton-signed-https"; }
    TempDir certs;
};

// The documents from a configuration server over HTTPS: its certificate
// must chain to a CA the program trusts (here the test CA, through
// CURL_CA_BUNDLE); a server it cannot check ends start-up in stage 0 with
// the certificate failure on standard error and no document read.
TEST_F(SignedHttpsStartup, TrustsTheServerOnlyWithAKnownCertificate) {
    StartServer({"--cert-dir", certs.Path()});
    ExpectMainWindow({{"CURL_CA_BUNDLE", certs.File("ca.pem")}});

    const std::string log = Log();
    TempDir otherCerts;
    TestServer other("file_server.py", {"--root", www.Path(), "--cert-dir", otherCerts.Path()});
    auto app = Start({{"CURL_CA_BUNDLE", otherCerts.File("ca.pem")}});
    EXPECT_NE(DismissAndWait(*app, "Error"), -1);
    EXPECT_NE(ReadText(ErrFile()).find("[E] Initialization failed : Invalid code of http accessor : "),
              std::string::npos)
        << ReadText(ErrFile());
    EXPECT_NE(ReadText(ErrFile()).find("[60]"), std::string::npos) << ReadText(ErrFile());
    EXPECT_NE(Log().find(" : the server's certificate was not accepted (Invalid code of http accessor : ", log.size()),
              std::string::npos)
        << Log();
}

// Signatures bind bytes, not time: the attacks a signature alone lets
// through, each against the real start-up of a signed build. A refusal ends
// start-up in stage 3 with a box naming the cause, a log line and nothing
// further fetched (no throw interval, no package file); the stored release
// moves only when a pair is taken. A 300 MiB document or signature is
// refused without being read, the peak memory no higher than for a small
// bad document.
TEST_F(SignedStartup, RefusesRolledBackFrozenMixedAndEndlessDocuments) {
    TempDir strangerKey;
    DocumentSigner::GenerateKey(strangerKey.File("stranger.pem"));
    const std::string demoKey = DemoKey();
    const std::string rotationKey = TestServer::SourceDir() + "/tests/fixtures/rotation_private_key.pem";
    const std::string stranger = strangerKey.File("stranger.pem");
    const std::string huge = std::to_string(300u << 20);
    const std::string configUrl = DocumentUrl(kConfigDocument);

    struct Signing {
        uint64_t release;
        int expiresFromToday;
        std::string key;
    };
    enum class Stored { None, SameBytes, OtherBytes };
    struct Case {
        const char* name;
        const char* program;
        Signing texts, config;
        Stored stored;
        uint64_t storedRelease;
        std::vector<std::string> faults;
        // Empty: start-up goes on to the window.
        std::string shown;
        std::string logged;  // after "detail(3) : "
        bool baseline = false;
        bool huge = false;
    };
    const Case cases[] = {
        {"a lower release", "brambleton-signed", {4, 30, demoKey}, {4, 30, demoKey}, Stored::OtherBytes, 5, {},
         "sent older settings (release 4) than this downloader takes (release 5 or later)",
         "Configuration refused : " + configUrl + " (release 4 is below release 5 accepted before)"},
        {"an equal release with other bytes", "brambleton-signed", {5, 30, demoKey}, {5, 30, demoKey},
         Stored::OtherBytes, 5, {}, "sent settings of release 5 that differ from the ones of that release used before",
         "Configuration refused : " + configUrl + " (release 5 was accepted before with other bytes)"},
        {"the same pair again", "brambleton-signed", {5, 30, demoKey}, {5, 30, demoKey}, Stored::SameBytes, 5, {}, "",
         ""},
        {"a higher release", "brambleton-signed", {6, 30, demoKey}, {6, 30, demoKey}, Stored::OtherBytes, 5, {}, "",
         ""},
        {"past its expiry", "brambleton-signed", {6, 30, demoKey}, {6, -2, demoKey}, Stored::None, 0, {},
         "expired on " + DayFromToday(-2) + " and no newer ones came",
         "Configuration refused : " + configUrl + " (configuration of release 6 expired on " + DayFromToday(-2) + ")"},
        {"inside the clock-skew allowance", "brambleton-signed", {6, -1, demoKey}, {6, -1, demoKey}, Stored::None, 0,
         {}, "", ""},
        {"old language texts with a new configuration", "brambleton-signed", {5, 30, demoKey}, {6, 30, demoKey},
         Stored::SameBytes, 5, {}, "do not belong together (releases 5 and 6)",
         "Configuration refused : " + configUrl + " (language texts of release 5 with a configuration of release 6)"},
        {"a first start above the minimum", "brambleton-signed-min5", {6, 30, demoKey}, {6, 30, demoKey},
         Stored::None, 0, {}, "", ""},
        {"a first start below the minimum", "brambleton-signed-min5", {4, 30, demoKey}, {4, 30, demoKey},
         Stored::None, 0, {}, "sent older settings (release 4) than this downloader takes (release 5 or later)",
         "Configuration refused : " + configUrl + " (release 4 is below the lowest this build takes, 5)"},
        {"signed by the old key", "brambleton-signed-two-keys", {1, 30, demoKey}, {1, 30, demoKey}, Stored::None, 0,
         {}, "", ""},
        {"signed by the new key", "brambleton-signed-two-keys", {2, 30, rotationKey}, {2, 30, rotationKey},
         Stored::SameBytes, 1, {}, "", ""},
        {"signed by a key not in the build", "brambleton-signed-two-keys", {3, 30, demoKey}, {3, 30, stranger},
         Stored::None, 0, {}, "${E_INIT}", "Signature did not verify : " + configUrl + " (wrong signature)", true},
        {"a 300 MiB configuration", "brambleton-signed", {7, 30, demoKey}, {7, 30, demoKey}, Stored::None, 0,
         {"--fault", "/config/tolvo_ex_ket.xml=filler=" + huge}, "${E_INIT}",
         "Answer larger than 16777216 bytes : " + configUrl, false, true},
        {"a 300 MiB signature", "brambleton-signed", {7, 30, demoKey}, {7, 30, demoKey}, Stored::None, 0,
         {"--fault", "/config/tolvo_ex_ket.xml.sig=filler=" + huge + ",nolength"}, "${E_INIT}",
         "Signature did not verify : " + configUrl + " (no signature: Answer larger than 4096 bytes : " + configUrl +
             ".sig)",
         false, true},
    };
    long baselineKib = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        variant = c.program;
        server.reset();
        StartServer(c.faults);
        www.Write(kLanguageDocument, kLanguage);
        www.Write(kConfigDocument, Config(true));
        Sign(kLanguageDocument, c.texts.key, c.texts.release, DayFromToday(c.texts.expiresFromToday));
        Sign(kConfigDocument, c.config.key, c.config.release, DayFromToday(c.config.expiresFromToday));

        // The record of an earlier start, of these very documents or others.
        const auto digestOf = [&](const char* document) {
            SignatureFile file;
            SignatureFile::Parse(www.Read(std::string(document) + ".sig"), file);
            const std::string bytes = www.Read(document);
            return Sha256Hex(file.SignedBytes(bytes.data(), bytes.size()));
        };
        const std::string recordPath = WorkFolder() + "/" + ReleaseRecord::kFileName;
        std::filesystem::create_directories(WorkFolder());
        std::filesystem::remove(recordPath);
        if (c.stored != Stored::None) {
            const bool same = c.stored == Stored::SameBytes;
            const ReleaseRecord record{c.storedRelease, same ? digestOf(kConfigDocument) : std::string(64, 'a'),
                                       same ? digestOf(kLanguageDocument) : std::string(64, 'b')};
            ASSERT_EQ(record.Save(recordPath), "");
        }
        const std::string recordBefore = std::filesystem::exists(recordPath) ? ReadText(recordPath) : "";
        Requested();
        const std::string logBefore = Log();

        auto app = Start({{"NO_AT_BRIDGE", ""}, {"GTK_A11Y", ""}});
        if (c.shown.empty()) {
            EXPECT_FALSE(Xdo::WaitFor("^Signed Check Window$", 30000, app->Pid()).empty())
                << "no main window\n" << ReadText(ErrFile()) << Log();
            app->Kill(SIGKILL);
            app->Wait(5000);
            const std::string expected = "release: " + std::to_string(c.config.release) +
                                         "\nconfiguration: " + digestOf(kConfigDocument) +
                                         "\ntexts: " + digestOf(kLanguageDocument) + "\n";
            EXPECT_EQ(ReadText(recordPath), expected);
            EXPECT_EQ(Requested().count("/game.bin"), 0u);
            continue;
        }

        const std::string box = Xdo::WaitFor("^Error$", 30000, app->Pid());
        ASSERT_FALSE(box.empty()) << "no box\n" << ReadText(ErrFile()) << Log();
        const std::string shown = Xdo::Run("timeout 60 /usr/bin/python3 '" + TestServer::SourceDir() +
                                           "/tests/support/atspi_dump.py' tree " + std::to_string(app->Pid()) + " 20");
        EXPECT_NE(shown.find(c.shown), std::string::npos) << shown;
        const long peak = PeakKib(app->Pid());
        if (c.baseline) baselineKib = peak;
        if (c.huge) {
            EXPECT_GT(baselineKib, 0);
            EXPECT_LT(peak, baselineKib + 8 * 1024) << "peak " << peak << " KiB against " << baselineKib << " KiB";
        }
        Xdo::Key(box, "Return");
        EXPECT_NE(app->Wait(10000), -1);

        EXPECT_NE(Log().find("[E] ${E_INIT}\n detail(3) : " + c.logged + "\n", logBefore.size()), std::string::npos)
            << Log();
        if (c.huge) {
            // The rest of the answer was never read: the server got rid of
            // little more than what the sockets buffer.
            const std::string path = c.faults[1].substr(0, c.faults[1].find('='));
            const std::string stats = Xdo::Run("curl -s -m 10 http://127.0.0.1:" + Port() + "/_stats");
            Json::Value root;
            std::istringstream in(stats);
            std::string errors;
            Json::CharReaderBuilder builder;
            ASSERT_TRUE(Json::parseFromStream(builder, in, &root, &errors)) << stats;
            EXPECT_EQ(root[path]["get"].asInt(), 1) << stats;
            EXPECT_LT(root[path]["bytes"].asInt64(), 64ll << 20) << stats;
        }
        const std::set<std::string> asked = Requested();
        EXPECT_EQ(asked.count("/game.bin"), 0u);
        EXPECT_EQ(asked.count("/interval.json"), 0u);
        EXPECT_EQ(std::filesystem::exists(recordPath) ? ReadText(recordPath) : "", recordBefore);
    }
}
