#include "config/game_config.h"
#include "config/game_config_loader.h"
#include "config/multi_lang.h"
#include "config/multi_lang_loader.h"
#include "net/curler.h"
#include "support/fetch_limits.h"
#include "support/log_capture.h"
#include "support/temp_dir.h"
#include "support/test_server.h"
#include "support/wx_environment.h"

#include <gtest/gtest.h>
#include <wx/image.h>
#include <wx/log.h>
#include <wx/mstream.h>
#include <wx/utils.h>

#include <chrono>
#include <functional>
#include <stdexcept>
#include <string>
#include <vector>

// Fonts, colours and pictures need the toolkit's GUI side.
static auto* const kEnv = ::testing::AddGlobalTestEnvironment(new WxGuiEnvironment);

namespace {
MultiLang Lang() {
    MultiLang lang;
    lang.AddText("T_TITLE", "Demo Title");
    lang.AddText("RED", "#FF0000");
    lang.AddText("BIG", "bold 14 sans");
    lang.SetDefaultColour(wxColour(1, 2, 3));
    return lang;
}

std::string ErrorOf(const std::function<void()>& action) {
    try {
        action();
    } catch (const std::runtime_error& error) {
        return error.what();
    }
    return "";
}

std::string PngBytes() {
    wxImage image(4, 3);
    image.SetRGB(wxRect(0, 0, 4, 3), 10, 20, 30);
    wxMemoryOutputStream out;
    image.SaveFile(out, wxBITMAP_TYPE_PNG);
    std::string bytes(out.GetLength(), '\0');
    out.CopyTo(&bytes[0], bytes.size());
    return bytes;
}
}  // namespace

TEST(GameConfigDocument, SectionsAreReadWithTheirNamingRules) {
    MultiLang lang = Lang();
    GameConfig config;
    GameConfigLoader loader("unused", &config, &lang);
    loader.LoadText(R"(<?xml version="1.0" encoding="UTF-8"?>
<ANYROOT>
  <PATCH version="1.0" url="p1" hash="h1"/>
  <FILES><FILE group="g" url="http://x/a.zip.001" hash="100" id="1"/><other/>
         <file URL="upper" hash="5"/></FILES>
  <files><file group="g2" url="http://x/b" hash="7" id="2"/></files>
  <patch version="2.5" url="p2"/>
  <actions><action type="Uncompress" target="a.zip.001"/><action type="EXECUTE" target="sub/dir/setup.sh"/>
           <action type="other" target="x"/></actions>
  <seeds><seed type="postseed" url="https://c/postseed"/></seeds>
  <unknown><file url="ignored"/></unknown>
</ANYROOT>)");
    ASSERT_EQ(config.GetFiles().size(), 3u);
    EXPECT_EQ(config.GetFiles()[0].url, "http://x/a.zip.001");
    EXPECT_EQ(config.GetFiles()[0].hash, "100");
    EXPECT_EQ(config.GetFiles()[1].url, "") << "attribute names are case-sensitive";
    EXPECT_EQ(config.GetFiles()[2].group, "g2") << "repeated sections append";
    EXPECT_EQ(config.GetPatch().version, "2.5") << "the later patch wins";
    EXPECT_EQ(config.GetPatch().hash, "");
    ASSERT_EQ(config.GetSeeds().size(), 1u);
    EXPECT_EQ(config.GetSeeds()[0].type, "postseed");

    const std::vector<wxString> archives = config.UncompressTargets("/dl");
    ASSERT_EQ(archives.size(), 1u);
    EXPECT_EQ(archives[0], "/dl/a.zip.001");
    const std::vector<wxString> programs = config.ExecuteTargets("/dl");
    ASSERT_EQ(programs.size(), 1u);
    EXPECT_EQ(programs[0], "/dl/setup.sh") << "targets are bare file names";

    EXPECT_TRUE(config.GetWindow().controls.empty());
    EXPECT_EQ(config.GetWindow().colour, *wxBLACK) << "no window element: black";
}

// The sha256 attribute of a file: optional, any letter case, blanks around
// it ignored; a value that is no digest refuses the document, naming the file.
TEST(GameConfigDocument, FileDigestsAreReadOrRefused) {
    const std::string digest = "00112233445566778899aabbccddeeff00112233445566778899AABBCCDDEEFF";
    struct Case {
        const char* name;
        std::string attribute;  // the sha256="..." part, or none
        const char* read;       // the digest read, or null when the document is refused
    } cases[] = {
        {"none", "", ""},
        {"empty", "sha256=\"\"", ""},
        {"upper and lower case", "sha256=\"" + digest + "\"",
         "00112233445566778899aabbccddeeff00112233445566778899aabbccddeeff"},
        {"blanks around", "sha256=\"  " + digest + " \"",
         "00112233445566778899aabbccddeeff00112233445566778899aabbccddeeff"},
        {"one digit short", "sha256=\"" + digest.substr(1) + "\"", nullptr},
        {"not hexadecimal", "sha256=\"" + digest.substr(1) + "g\"", nullptr},
        {"attribute name is case-sensitive", "SHA256=\"nonsense\"", ""},
    };
    MultiLang lang = Lang();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        GameConfig config;
        GameConfigLoader loader("unused", &config, &lang);
        const std::string text =
            "<game><files><file url=\"http://x/a.bin\" hash=\"9\" " + c.attribute + "/></files></game>";
        if (!c.read) {
            EXPECT_EQ(ErrorOf([&] { loader.LoadText(text); }), "Invalid sha256 of file : http://x/a.bin");
            continue;
        }
        loader.LoadText(text);
        ASSERT_EQ(config.GetFiles().size(), 1u);
        EXPECT_EQ(config.GetFiles()[0].sha256, c.read);
    }
}

// blocks: a map digest, refused like sha256 when it is no digest. mirrors:
// only http and https URLs are kept; anything else is skipped (never
// contacted) with a log line naming it, and the document still loads.
TEST(GameConfigDocument, FileBlocksAndMirrorsAreReadOrRefused) {
    const std::string digest = "00112233445566778899aabbccddeeff00112233445566778899AABBCCDDEEFF";
    const std::string lower = "00112233445566778899aabbccddeeff00112233445566778899aabbccddeeff";
    struct Case {
        const char* name;
        std::string attributes;
        const char* error;  // the document is refused with this
        std::string blocks;
        std::vector<wxString> mirrors;
        std::vector<std::string> logged;  // parts of warnings
    } cases[] = {
        {"neither", "", nullptr, "", {}, {}},
        {"blocks in any case, blanks around", "blocks=\" " + digest + "\"", nullptr, lower, {}, {}},
        {"blocks one digit short", "blocks=\"" + digest.substr(1) + "\"", "Invalid blocks of file : http://x/a.bin",
         "", {}, {}},
        {"blocks not hexadecimal", "blocks=\"" + lower.substr(1) + "z\"", "Invalid blocks of file : http://x/a.bin",
         "", {}, {}},
        {"two mirrors, extra blanks", "mirrors=\"  http://m1/a.bin   HTTPS://m2:8443/p/a.bin \"", nullptr, "",
         {"http://m1/a.bin", "HTTPS://m2:8443/p/a.bin"}, {}},
        {"other schemes skipped",
         "mirrors=\"file:///etc/passwd ftp://m/a.bin http://m1/a.bin m2/a.bin gopher://m/ http:///nohost\"", nullptr,
         "", {"http://m1/a.bin"},
         {"Mirror skipped : file:///etc/passwd (not an http or https URL), file : http://x/a.bin",
          "Mirror skipped : ftp://m/a.bin (not an http", "Mirror skipped : m2/a.bin (not an http",
          "Mirror skipped : gopher://m/ (not an http", "Mirror skipped : http:///nohost (not an http"}},
        {"copies skipped", "mirrors=\"http://x/a.bin http://m1/a.bin http://m1/a.bin\"", nullptr, "",
         {"http://m1/a.bin"},
         {"Mirror skipped : http://x/a.bin (listed already)", "Mirror skipped : http://m1/a.bin (listed already)"}},
        {"attribute names are case-sensitive", "MIRRORS=\"http://m1/a\" BLOCKS=\"nonsense\"", nullptr, "", {}, {}},
    };
    MultiLang lang = Lang();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        LogCapture log;
        GameConfig config;
        GameConfigLoader loader("unused", &config, &lang);
        const std::string text =
            "<game><files><file url=\"http://x/a.bin\" hash=\"9\" " + c.attributes + "/></files></game>";
        if (c.error) {
            EXPECT_EQ(ErrorOf([&] { loader.LoadText(text); }), c.error);
            continue;
        }
        loader.LoadText(text);
        ASSERT_EQ(config.GetFiles().size(), 1u);
        EXPECT_EQ(config.GetFiles()[0].blocks, c.blocks);
        EXPECT_EQ(config.GetFiles()[0].mirrors, c.mirrors);
        for (const std::string& line : c.logged) EXPECT_NE(log.Text().find(line), std::string::npos) << line;
        if (c.logged.empty()) {
            EXPECT_EQ(log.Text().find("Mirror skipped"), std::string::npos);
        }
    }
}

// More mirrors than a file may have: the first ones are kept.
TEST(GameConfigDocument, MirrorsPastTheLimitAreSkipped) {
    std::string list;
    for (int i = 0; i < 17; ++i) list += "http://m" + std::to_string(i) + "/a.bin ";
    MultiLang lang = Lang();
    LogCapture log;
    GameConfig config;
    GameConfigLoader loader("unused", &config, &lang);
    loader.LoadText("<game><files><file url=\"http://x/a.bin\" mirrors=\"" + list + "\"/></files></game>");
    ASSERT_EQ(config.GetFiles()[0].mirrors.size(), 15u);
    EXPECT_EQ(config.GetFiles()[0].mirrors.back(), "http://m14/a.bin");
    EXPECT_NE(log.Text().find("Mirror skipped : http://m16/a.bin (more than 15 mirrors)"), std::string::npos);
}

TEST(GameConfigDocument, WindowDescriptionExpandsAndFallsBack) {
    MultiLang lang = Lang();
    GameConfig config;
    GameConfigLoader loader("unused", &config, &lang);
    loader.LoadText(R"(<game><window id="main" title="${T_TITLE} v1" font="nonsense@@" color="not a colour">
  <ctrl id="  download  " color=" ${RED} " font=" ${BIG} " href=" ${T_TITLE} ">${T_TITLE} stays raw</ctrl>
  <ctrl id="bad" color="#12345" font="" img=""><![CDATA[<b>cdata</b>]]></ctrl>
</window></game>)");
    const Window& window = config.GetWindow();
    EXPECT_EQ(window.title, "Demo Title v1");
    EXPECT_EQ(window.colour, wxColour(1, 2, 3)) << "invalid colour: the language default";
    EXPECT_TRUE(window.font.IsOk());
    ASSERT_EQ(window.controls.size(), 2u);
    const ControlDescription& download = window.controls[0];
    EXPECT_EQ(download.id, "download");
    EXPECT_EQ(download.colour, wxColour(255, 0, 0));
    EXPECT_EQ(download.font.GetPointSize(), 14);
    EXPECT_EQ(download.font.GetWeight(), wxFONTWEIGHT_BOLD);
    EXPECT_EQ(download.href, "Demo Title");
    EXPECT_EQ(download.text, "${T_TITLE} stays raw");
    const ControlDescription& bad = window.controls[1];
    EXPECT_EQ(bad.colour, *wxBLACK);
    EXPECT_TRUE(bad.font.IsOk());
    EXPECT_FALSE(bad.picture.IsOk());
    EXPECT_EQ(bad.text, "<b>cdata</b>");
}

TEST(GameConfigDocument, MalformedDocumentsFailToLoad) {
    MultiLang lang = Lang();
    const std::string invalidUtf8 = "<game><patch version=\"\xC3\"/></game>";
    const char* texts[] = {"", "<game>", "not xml at all", "<a></b>"};
    for (const char* text : texts) {
        SCOPED_TRACE(text);
        GameConfig config;
        GameConfigLoader loader("unused", &config, &lang);
        wxLogNull quiet;
        EXPECT_EQ(ErrorOf([&] { loader.LoadText(text); }), "Fail to load game configuration information.");
    }
    TempDir dir;
    GameConfig config;
    GameConfigLoader loader(dir.Write("bad.xml", invalidUtf8), &config, &lang);
    EXPECT_EQ(ErrorOf([&] { loader.Load(); }), "Fail to load game configuration information.");
}

TEST(GameConfigDocument, FetchesOverHttpOrReadsALocalFile) {
    TempDir root;
    root.Write("config/tolvo_ex_ket.xml",
               "<game><files><file url=\"http://x/f\" hash=\"9\"/></files>"
               "<seeds><seed type=\"GetThrowInterval\" url=\"URL/interval.json\"/></seeds>"
               "<window><ctrl id=\"logo\" img=\"URL/logo.png\"/><ctrl id=\"nopic\" img=\"URL/_f/404/x.png\"/>"
               "<ctrl id=\"junk\" img=\"URL/junk.png\"/></window></game>");
    root.Write("interval.json", "// the collector's answer\n{\"Result\": true, \"ResultCode\": 3}");
    root.Write("logo.png", PngBytes());
    root.Write("junk.png", "not a picture");
    TestServer server("file_server.py", {"--root", root.Path()});
    std::string text = root.Read("config/tolvo_ex_ket.xml");
    for (size_t at; (at = text.find("URL/")) != std::string::npos;) text.replace(at, 3, server.Url().substr(0, server.Url().size() - 1));
    root.Write("config/tolvo_ex_ket.xml", text);

    MultiLang lang = Lang();
    for (const std::string& url : {server.Url("config/tolvo_ex_ket.xml"), root.File("config/tolvo_ex_ket.xml")}) {
        SCOPED_TRACE(url);
        GameConfig config;
        GameConfigLoader loader(url, &config, &lang);
        loader.Load();
        loader.LoadThrowInterval();
        ASSERT_EQ(config.GetFiles().size(), 1u);
        EXPECT_EQ(config.GetFiles()[0].hash, "9");
        ASSERT_EQ(config.GetWindow().controls.size(), 3u);
        EXPECT_EQ(config.GetWindow().controls[0].picture.GetWidth(), 4);
        EXPECT_EQ(config.GetWindow().controls[0].picture.GetRed(1, 1), 10);
        EXPECT_FALSE(config.GetWindow().controls[1].picture.IsOk()) << "a picture that is not there";
        EXPECT_FALSE(config.GetWindow().controls[2].picture.IsOk()) << "bytes that are no picture";
        EXPECT_TRUE(config.GetThrowInterval().result);
        EXPECT_EQ(config.GetThrowInterval().resultCode, 3);
        EXPECT_EQ(config.GetThrowInterval().interval, 120000) << "no Milisecond member";
    }

    GameConfig config;
    GameConfigLoader missing(server.Url("_f/404/config/tolvo_ex_ket.xml"), &config, &lang);
    EXPECT_EQ(ErrorOf([&] { missing.Load(); }), "Fail to get game configuration information.");
    GameConfigLoader empty(root.Write("empty.xml", ""), &config, &lang);
    EXPECT_EQ(ErrorOf([&] { empty.Load(); }), "Fail to get game configuration information.");
    root.Write("blank.xml", "");
    GameConfigLoader blank(server.Url("blank.xml") + "?", &config, &lang);
    EXPECT_EQ(ErrorOf([&] { wxLogNull quiet; blank.Load(); }), "Fail to load game configuration information.")
        << "an empty HTTP answer is not a document";
}

// A window picture or a throw-interval answer over its cap is taken as one
// that could not be fetched (no picture, the reset interval), and logged.
TEST(GameConfigDocument, PicturesAndTheThrowIntervalHaveSizeCaps) {
    TempDir root;
    root.Write("config/tolvo_ex_ket.xml",
               "<game><seeds><seed type=\"getthrowinterval\" url=\"URL/big.json\"/></seeds>"
               "<window><ctrl id=\"big\" img=\"URL/big.png\"/><ctrl id=\"logo\" img=\"URL/logo.png\"/></window></game>");
    root.Write("logo.png", PngBytes());
    TestServer server("file_server.py",
                      {"--root", root.Path(), "--fault",
                       "/big.png=filler=" + std::to_string(CURLer::kPictureCap + 1) + ",nolength", "--fault",
                       "/big.json=filler=" + std::to_string(CURLer::kThrowIntervalCap + 1)});
    std::string text = root.Read("config/tolvo_ex_ket.xml");
    for (size_t at; (at = text.find("URL/")) != std::string::npos;)
        text.replace(at, 3, server.Url().substr(0, server.Url().size() - 1));
    root.Write("config/tolvo_ex_ket.xml", text);

    LogCapture log;
    MultiLang lang = Lang();
    GameConfig config;
    GameConfigLoader loader(root.File("config/tolvo_ex_ket.xml"), &config, &lang);
    loader.Load();
    loader.LoadThrowInterval();
    ASSERT_EQ(config.GetWindow().controls.size(), 2u);
    EXPECT_FALSE(config.GetWindow().controls[0].picture.IsOk());
    EXPECT_EQ(config.GetWindow().controls[1].picture.GetWidth(), 4);
    EXPECT_EQ(config.GetThrowInterval().interval, 20);
    EXPECT_NE(log.Text().find("Answer larger than 8388608 bytes : " + server.Url("big.png")), std::string::npos)
        << log.Text();
    EXPECT_NE(log.Text().find("Answer larger than 65536 bytes : " + server.Url("big.json")), std::string::npos)
        << log.Text();
}

TEST(ThrowIntervalAnswer, MembersAndTheirConversions) {
    struct Case {
        const char* name;
        const char* json;
        bool result;
        int code;
        int interval;
        const char* error;
    } cases[] = {
        {"full", R"({"Result":true,"ResultCode":7,"Description":"ok","Milisecond":45})", true, 7, 45, ""},
        {"missing members", "{}", false, 1, 120000, ""},
        {"null and boolean convert", R"({"Result":1,"ResultCode":null,"Milisecond":true})", true, 0, 1, ""},
        {"not json keeps the reset values", "<html>", true, 1, 20, ""},
        {"an array keeps the reset values", "[1]", true, 1, 20, ""},
        {"a number keeps the reset values", "5", true, 1, 20, ""},
        {"a text keeps the reset values", R"("Milisecond")", true, 1, 20, ""},
        {"null keeps the reset values", "null", true, 1, 20, ""},
        {"string where an integer belongs", R"({"Milisecond":"30"})", false, 1, 20,
         "Type is not convertible to int"},
        {"number where a text belongs", R"({"Description":[1]})", false, 1, 20, "Type is not convertible to string"},
    };
    MultiLang lang = Lang();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        GameConfig config;
        GameConfigLoader loader("unused", &config, &lang);
        loader.LoadThrowInterval();  // no seed: the reset values
        EXPECT_EQ(config.GetThrowInterval().interval, 20);
        const std::string error = ErrorOf([&] { loader.ApplyThrowInterval(c.json); });
        EXPECT_EQ(error, c.error);
        if (*c.error) continue;
        EXPECT_EQ(config.GetThrowInterval().result, c.result);
        EXPECT_EQ(config.GetThrowInterval().resultCode, c.code);
        EXPECT_EQ(config.GetThrowInterval().interval, c.interval);
    }
}

// "Result" of every JSON type reads as a truth and never fails the load;
// the interval beside it is taken whatever "Result" says.
TEST(ThrowIntervalAnswer, ResultOfEveryJsonTypeIsATruth) {
    struct Case {
        const char* result;
        bool truth;
    } cases[] = {
        {"true", true}, {"false", false}, {"1", true},    {"0", false},  {"\"yes\"", true},
        {"\"\"", false}, {"[]", false},   {"{}", false}, {"null", false}, {"[0]", true},
        {"{\"a\":1}", true}, {"0.5", true},
    };
    MultiLang lang = Lang();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.result);
        GameConfig config;
        GameConfigLoader loader("unused", &config, &lang);
        loader.LoadThrowInterval();
        const std::string json = std::string("{\"Result\":") + c.result + ",\"Milisecond\":45}";
        EXPECT_EQ(ErrorOf([&] { loader.ApplyThrowInterval(json); }), "");
        EXPECT_EQ(config.GetThrowInterval().result, c.truth);
        EXPECT_EQ(config.GetThrowInterval().interval, 45);
    }
}

TEST(LanguageDocument, PicksTheSystemLanguageAndItsTexts) {
    TempDir root;
    root.Write("lang.xml", R"(<?xml version="1.0" encoding="UTF-8"?>
<texts font="bold 12 serif" color="#102030">
  <lang code="EN"><msg id="E_INIT">english</msg></lang>
  <lang code="pt"><msg id="E_INIT">portugues</msg><msg id="E_INIT">second</msg><msg id=" PAD ">x</msg></lang>
  <lang code="ko"><msg id="E_INIT">korean</msg></lang>
</texts>)");
    TestServer server("file_server.py", {"--root", root.Path()});
    struct Case {
        const char* code;
        int index;
        const char* text;
    } cases[] = {{"pt", 1, "portugues"}, {"ja", 8, "korean"}, {"en", 0, "english"}, {"de", 5, "${E_INIT}"}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.code);
        MultiLang lang;
        MultiLangLoader(server.Url("lang.xml"), &lang).LoadWithCode(c.code);
        EXPECT_EQ(lang.GetLanguageIndex(), c.index);
        EXPECT_EQ(lang.GetText("E_INIT"), wxString::FromUTF8(c.text));
        EXPECT_EQ(lang.GetDefaultColour(), wxColour(0x10, 0x20, 0x30));
        EXPECT_EQ(lang.GetDefaultFont().GetPointSize(), 12);
    }

    MultiLang lang;
    EXPECT_EQ(ErrorOf([&] { MultiLangLoader(server.Url("_f/404/lang.xml"), &lang).Load(); }),
              "Unexpected http status code of http accessor [404]")
        << "the third failure reaches the caller";
    EXPECT_EQ(ErrorOf([&] { MultiLangLoader(root.Write("empty.xml", ""), &lang).Load(); }),
              "Fail to get user interface information");
    EXPECT_EQ(ErrorOf([&] { wxLogNull quiet; MultiLangLoader(root.Write("bad.xml", "<x>"), &lang).Load(); }),
              "Fail to load user interface information");
}

// Every start-up fetch gives up on a server that sends the headers and then
// nothing, once its time limit has passed, and does not ask again.
TEST(StartUpFetches, AServerThatStopsAnsweringCostsOneLimit) {
    using Clock = std::chrono::steady_clock;
    ScopedFetchLimits quick({500, 1});
    TempDir root;
    root.Write("lang.xml", "<texts><lang code=\"en\"><msg id=\"E_INIT\">x</msg></lang></texts>");
    root.Write("config.xml", "<game/>");
    root.Write("interval.json", "{\"Result\": true, \"Milisecond\": 7}");
    root.Write("logo.png", PngBytes());
    TestServer server("file_server.py", {"--root", root.Path()});
    const std::string stalled = server.Url("_f/stall/");
    root.Write("with-parts.xml", "<game><seeds><seed type=\"getthrowinterval\" url=\"" + stalled +
                                     "interval.json\"/></seeds><window><ctrl id=\"logo\" img=\"" + stalled +
                                     "logo.png\"/></window></game>");
    MultiLang lang = Lang();
    GameConfig config;
    struct Case {
        const char* name;
        const char* path;  // as the server counts it
        std::function<void()> fetch;
    } cases[] = {
        {"language texts", "/lang.xml",
         [&] {
             MultiLang texts;
             EXPECT_EQ(ErrorOf([&] { MultiLangLoader(stalled + "lang.xml", &texts).Load(); }),
                       "Invalid code of http accessor : Timeout was reached[28]");
         }},
        {"configuration", "/config.xml",
         [&] {
             GameConfigLoader loader(stalled + "config.xml", &config, &lang);
             EXPECT_EQ(ErrorOf([&] { loader.Load(); }), "Fail to get game configuration information.");
         }},
        {"picture", "/logo.png",
         [&] {
             GameConfigLoader loader(server.Url("with-parts.xml"), &config, &lang);
             loader.Load();
             ASSERT_EQ(config.GetWindow().controls.size(), 1u);
             EXPECT_FALSE(config.GetWindow().controls[0].picture.IsOk());
         }},
        {"throw interval", "/interval.json",
         [&] {
             GameConfigLoader loader(server.Url("with-parts.xml"), &config, &lang);
             loader.LoadThrowInterval();
             EXPECT_EQ(config.GetThrowInterval().interval, 20) << "the default stays";
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<char> reset;
        CURLer().Fetch(server.Url("_reset"), reset);
        const Clock::time_point before = Clock::now();
        c.fetch();
        const Clock::duration took = Clock::now() - before;
        EXPECT_GE(took, std::chrono::milliseconds(900));
        // Asked once (the count below); the bound only catches a hang.
        EXPECT_LT(took, std::chrono::seconds(20)) << "the limit did not end the fetch";
        std::vector<char> stats;
        CURLer().Fetch(server.Url("_stats"), stats);
        const std::string text(stats.data());
        const size_t entry = text.find("\"" + std::string(c.path) + "\": {");
        ASSERT_NE(entry, std::string::npos) << text;
        EXPECT_EQ(text.find("\"count\": 1,", entry), text.find("\"count\": ", entry)) << text;
    }
}
