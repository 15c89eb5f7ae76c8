// The demo window in Korean, with the real binary under the test display:
// the demo's Korean texts are chosen, and their labels are drawn with
// glyphs, not the boxes of a missing font. The boxes are made on purpose
// for comparison: the same window once more with every font that covers
// Korean taken away.

#include "app/brambleton.h"
#include "support/app_process.h"
#include "support/temp_dir.h"
#include "support/test_server.h"
#include "support/xdo.h"

#include <gtest/gtest.h>

#include <chrono>
#include <map>
#include <memory>
#include <regex>
#include <sstream>
#include <thread>

namespace {

using namespace std::chrono_literals;

// The demo's Korean T_TITLE, the window's title.
const char kKoreanTitle[] = "브램블턴 게임 다운로더";
// The download button's label (T_DOWNLOAD), inside the button of the demo
// layout (frame coordinates): white on red.
constexpr int kLabelX = 470, kLabelY = 378, kLabelWidth = 128, kLabelHeight = 40;

std::string Quote(const std::string& text) {
    std::string quoted = "'";
    for (char c : text) quoted += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return quoted + "'";
}

// A grey picture: one brightness (0..255) per pixel, rows top first.
struct Grey {
    int width = 0;
    int height = 0;
    std::vector<int> pixels;
    // Ink of the white label on the red button: the green channel is low on
    // the red (0x2E) and high in the letters.
    bool Ink(int i) const { return pixels[size_t(i)] > 128; }
    int InkCount() const {
        int count = 0;
        for (int i = 0; i < width * height; ++i) count += Ink(i);
        return count;
    }
};

// The green channel of a part of a PNG, through ImageMagick's PGM output.
Grey GreenOf(const std::string& png, int x, int y, int width, int height) {
    const std::string pgm = Xdo::Run("convert " + Quote(png) + " -crop " + std::to_string(width) + "x" +
                                     std::to_string(height) + "+" + std::to_string(x) + "+" + std::to_string(y) +
                                     " +repage -channel G -separate -depth 8 pgm:-");
    Grey grey;
    std::istringstream in(pgm);
    std::string magic;
    int maximum = 0;
    in >> magic >> grey.width >> grey.height >> maximum;
    in.get();
    if (magic != "P5" || maximum != 255) return Grey();
    for (char c; grey.pixels.size() < size_t(grey.width) * size_t(grey.height) && in.get(c);)
        grey.pixels.push_back(static_cast<unsigned char>(c));
    if (grey.pixels.size() != size_t(grey.width) * size_t(grey.height)) return Grey();
    return grey;
}

class LanguageE2e : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_NE(getenv("DISPLAY"), nullptr) << "needs the test display (scripts/test)";
        // The Korean locale, compiled into a folder of our own (LOCPATH), so
        // the system's locale list stays as it is.
        ASSERT_EQ(std::system(("localedef -i ko_KR -f UTF-8 " + Quote(locales.File("ko_KR.UTF-8")) + " 2>/dev/null")
                                  .c_str()),
                  0)
            << "localedef (package locales) cannot make ko_KR.UTF-8";
        // The demo's own documents and package; the collector is left out
        // (nothing listens on the discard port).
        ASSERT_EQ(std::system(("python3 " + Quote(TestServer::SourceDir() + "/demo/make_package.py") + " --out " +
                               Quote(www.Path()) + " --payload-kb 16 --server http://127.0.0.1:" + Port() +
                               " --collector http://127.0.0.1:9 >/dev/null")
                                  .c_str()),
                  0);
        server = std::make_unique<TestServer>("file_server.py",
                                              std::vector<std::string>{"--root", www.Path(), "--port", Port()});
    }

    static std::string Port() {
        const std::string url = brambleton::ConfigDocumentUrl().ToStdString();
        std::smatch m;
        std::regex_search(url, m, std::regex(":(\\d+)/"));
        return m[1];
    }

    // Starts the demo window in Korean, takes its picture and ends it.
    std::string Shot(const std::string& name, const std::map<std::string, std::string>& extra) {
        std::map<std::string, std::string> env = {{"HOME", home.Path()},     {"XDG_DATA_HOME", ""},
                                                  {"XDG_CONFIG_HOME", ""},   {"LANG", "ko_KR.UTF-8"},
                                                  {"LC_ALL", ""},            {"LC_MESSAGES", ""},
                                                  {"LANGUAGE", ""},          {"LOCPATH", locales.Path()}};
        env.insert(extra.begin(), extra.end());
        AppProcess app(AppProcess::Binary(), {}, env);
        const std::string frame = Xdo::WaitFor(std::string("^") + kKoreanTitle + "$", 30000, app.Pid());
        EXPECT_FALSE(frame.empty()) << "no window titled with the Korean T_TITLE";
        if (frame.empty()) return std::string();
        // The pointer away from the button, which would light up under it.
        Xdo::Run("timeout 10 xdotool mousemove 1 1 >/dev/null 2>&1");
        std::this_thread::sleep_for(700ms);
        std::string png = shots.File(name + ".png");
        Xdo::Run("timeout 20 import -window " + frame + " " + Quote(png) + " >/dev/null 2>&1");
        return png;
    }

    TempDir www, home, locales, shots;
    std::unique_ptr<TestServer> server;
};

TEST_F(LanguageE2e, KoreanLabelsAreDrawnWithGlyphs) {
    const std::string drawn = Shot("korean", {});
    ASSERT_FALSE(drawn.empty());

    // Every font that covers Korean taken away: what a missing font draws.
    std::string rejected;
    std::istringstream fonts(Xdo::Run("fc-list :lang=ko file"));
    for (std::string line; std::getline(fonts, line);) {
        const size_t colon = line.rfind(':');
        if (colon != std::string::npos) rejected += "<glob>" + line.substr(0, colon) + "</glob>";
    }
    // On top of the font configuration in force (FONTCONFIG_FILE, else the system's).
    const char* current = getenv("FONTCONFIG_FILE");
    const std::string base = current && *current ? current : "/etc/fonts/fonts.conf";
    const std::string conf = shots.Write(
        "no-korean.conf", "<?xml version=\"1.0\"?>\n<!DOCTYPE fontconfig SYSTEM \"urn:fontconfig:fonts.dtd\">\n"
                          "<fontconfig><include ignore_missing=\"no\">" + base + "</include>"
                          "<selectfont><rejectfont>" + rejected + "</rejectfont></selectfont></fontconfig>\n");
    const std::string boxes = Shot("boxes", {{"FONTCONFIG_FILE", conf}});
    ASSERT_FALSE(boxes.empty());

    const Grey glyphs = GreenOf(drawn, kLabelX, kLabelY, kLabelWidth, kLabelHeight);
    const Grey missing = GreenOf(boxes, kLabelX, kLabelY, kLabelWidth, kLabelHeight);
    ASSERT_EQ(glyphs.pixels.size(), size_t(kLabelWidth * kLabelHeight)) << drawn;
    ASSERT_EQ(missing.pixels.size(), size_t(kLabelWidth * kLabelHeight)) << boxes;
    // Both show a label: the boxes too, or the comparison would prove nothing.
    EXPECT_GT(glyphs.InkCount(), 100) << "no label drawn in " << drawn;
    EXPECT_GT(missing.InkCount(), 100) << "no boxes drawn in " << boxes;

    // Glyphs and boxes hardly share their ink; a label drawn as boxes would
    // match the boxes pixel for pixel.
    int both = 0, either = 0;
    for (int i = 0; i < kLabelWidth * kLabelHeight; ++i) {
        both += glyphs.Ink(i) && missing.Ink(i);
        either += glyphs.Ink(i) || missing.Ink(i);
    }
    EXPECT_LT(both * 2, either) << "the Korean label looks like the boxes of a missing font (no CJK font "
                                   "installed?): " << both << " of " << either << " ink pixels shared";
}

// The real program in Korean with a publisher's document from before the
// newer keys (its Korean section keeps only the long-standing keys and the
// captions) and a volume the server does not have: the failure box has the
// document's Korean caption and says the document's own E_UNEXPECTED text,
// and the window stays.
TEST_F(LanguageE2e, AnOlderKoreanDocumentSaysADownloadFailureInKorean) {
    const std::string document = www.File("config/tolvo_ex_multi_lang.xml");
    std::string text = www.Read("config/tolvo_ex_multi_lang.xml");
    const size_t korean = text.find("<lang code=\"ko\">");
    ASSERT_NE(korean, std::string::npos);
    const std::string older = "<lang code=\"ko\">\n"
                              "    <msg id=\"T_TITLE\">" + std::string(kKoreanTitle) + "</msg>\n"
                              "    <msg id=\"T_DOWNLOAD\">다운로드</msg>\n"
                              "    <msg id=\"E_UNEXPECTED\">예기치 않은 오류가 발생했습니다.</msg>\n"
                              "    <msg id=\"E_DISKFULL\">디스크 공간이 부족합니다.</msg>\n"
                              "    <msg id=\"T_CAPTION_ERROR\">오류</msg>\n"
                              "  </lang>\n</languages>\n";
    www.Write("config/tolvo_ex_multi_lang.xml", text.substr(0, korean) + older);
    // One volume gone: the server answers 404 for it.
    const std::string volume = Xdo::Run("ls " + Quote(www.Path()) + " | grep -m1 '\\.002$'");
    ASSERT_FALSE(volume.empty()) << Xdo::Run("ls " + Quote(www.Path()));
    std::remove(www.File(volume.substr(0, volume.find('\n'))).c_str());

    AppProcess app(AppProcess::Binary(), {},
                   {{"HOME", home.Path()}, {"XDG_DATA_HOME", ""}, {"XDG_CONFIG_HOME", ""}, {"LANG", "ko_KR.UTF-8"},
                    {"LC_ALL", ""}, {"LC_MESSAGES", ""}, {"LANGUAGE", ""}, {"LOCPATH", locales.Path()}});
    const std::string frame = Xdo::WaitFor(std::string("^") + kKoreanTitle + "$", 30000, app.Pid());
    ASSERT_FALSE(frame.empty());
    std::this_thread::sleep_for(500ms);
    Xdo::Run("timeout 10 xdotool mousemove --window " + frame + " 534 398 >/dev/null 2>&1");
    std::this_thread::sleep_for(150ms);
    Xdo::Run("timeout 10 xdotool click 1 >/dev/null 2>&1");
    const std::string box = Xdo::WaitFor("^오류$", 30000, app.Pid());
    // The log writes what its narrow text cannot hold as "_": the
    // document's Korean E_UNEXPECTED, word for word, not an English text.
    // The box can show before the worker's line reaches the file.
    const std::string line = "[E] ___ __ ___ ______. (E_HTTP_STATUS : 404)\n";
    std::string log;
    for (int i = 0; i < 300; ++i) {
        log = Xdo::Run("cat " + Quote(home.Path()) + "/.local/share/TALVEN/*/*/*.log");
        if (log.find(line) != std::string::npos) break;
        std::this_thread::sleep_for(100ms);
    }
    ASSERT_FALSE(box.empty()) << "no box titled with the document's caption\n" << log;
    EXPECT_NE(log.find(line), std::string::npos) << log;
    EXPECT_TRUE(app.Running());
}

}  // namespace
