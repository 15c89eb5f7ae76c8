#include "config/multi_lang.h"
#include "support/wx_environment.h"
#include "window/folder_check.h"
#include "window/download_window_helper.h"
#include "window/progress_format.h"

#include <gtest/gtest.h>

#include <cstdint>

namespace {

// Registration happens during static initialization, so the environment is in place before the
// runner starts the first test. GoogleTest takes ownership of the object and deletes it; deleting
// it through this pointer would free it twice.
const auto* const kEnv = ::testing::AddGlobalTestEnvironment(new WxBaseEnvironment);

TEST(WindowFormatter, HumanReadableSizes) {
    struct Case {
        const char* name;
        uint64_t bytes;
        const char* text;
    } cases[] = {
        {"zero is not available", 0, "Not available"},
        {"one byte", 1, "1 B"},
        {"below a kilobyte", 1023, "1023 B"},
        {"one kilobyte", 1024, "1.0 KB"},
        {"one and a half", 1536, "1.5 KB"},
        {"megabytes", 5 * 1024 * 1024 + 512 * 1024, "5.5 MB"},
        {"gigabytes", 3ull * 1024 * 1024 * 1024, "3.0 GB"},
        {"terabytes", 2ull * 1024 * 1024 * 1024 * 1024, "2.0 TB"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(ProgressFormat::HumanReadableSize(c.bytes), wxString(c.text));
    }
}

TEST(WindowFormatter, Speed) {
    struct Case {
        const char* name;
        const char* format;
        uint64_t speed;
        const char* text;
    } cases[] = {
        {"nothing moves", "#{speed}/s", 0, "0 KB/s"},
        {"kilobytes", "#{speed}/s", 1536, "1.5 KB/s"},
        {"every occurrence", "#{speed} (#{speed})", 10, "10 B (10 B)"},
        {"no placeholder", "fast", 1024, "fast"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(ProgressFormat::FormatSpeed(c.format, c.speed), wxString(c.text));
    }
}

TEST(WindowFormatter, RemainingTime) {
    struct Case {
        const char* name;
        const char* format;
        uint64_t millis;
        const char* text;
    } cases[] = {
        {"hours minutes seconds", "%H:%M:%S", 3723000, "01:02:03"},
        {"zero", "%H:%M:%S", 0, "00:00:00"},
        {"largest allowed", "%H:%M:%S.%l", 2147483646, "596:31:23.646"},
        {"capped at the limit", "%H:%M:%S.%l", 2147483647, "596:31:23.646"},
        {"capped far above", "%H:%M:%S.%l", UINT64_MAX, "596:31:23.646"},
        {"other codes", "%D days %H h", 2 * 86400000ull + 3 * 3600000ull, "2 days 03 h"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(ProgressFormat::FormatRemainingTime(c.format, c.millis), wxString(c.text));
    }
}

TEST(WindowFormatter, Progress) {
    struct Case {
        const char* name;
        const char* format;
        uint64_t total;
        uint64_t downloaded;
        const char* text;
    } cases[] = {
        {"fresh start, nothing known", "#{downloaded} / #{total}", 0, 0, "0 / Not available"},
        {"fresh start", "#{downloaded} / #{total}", 1536, 0, "0 / 1.5 KB"},
        {"part done", "#{downloaded} / #{total}", 1536, 1024, "1.0 KB / 1.5 KB"},
        {"twice each", "#{total}#{downloaded}#{total}", 2048, 1024, "2.0 KB1.0 KB2.0 KB"},
        {"no placeholders", "progress", 10, 5, "progress"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(ProgressFormat::FormatProgress(c.format, c.total, c.downloaded, c.downloaded == 0),
                  wxString(c.text));
    }
}

// Blanks and line ends around the text are ignored, but the scheme must then come first and in
// lower case. Text that merely contains an address, or markup, is not one.
TEST(WindowFormatter, WebAddresses) {
    struct Case {
        const char* name;
        const char* text;
        bool address;
    } cases[] = {
        {"http", "http://127.0.0.1/banner.html", true},
        {"https after blanks", "  https://example.invalid/", true},
        {"ftp with trailing blanks", "ftp://files/ \n", true},
        {"capital scheme", "HTTPS://example.invalid/", false},
        {"html", "<html><body>banner</body></html>", false},
        {"scheme only inside", "see http://x", false},
        {"empty", "", false},
        {"file", "file:///tmp/x.html", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(DownloadWindowHelper::IsWebAddress(c.text), c.address);
    }
}

// With a count of 2, the head runs through the second separator and the tail starts at the second
// from the end. In "/a/b/c" both fall on the same slash, so nothing can be left out; "/a/b/c/d"
// has one more, and "/b" gives way to the dots. Separators decide this, not length: that result is
// longer than its input.
TEST(WindowFormatter, ShortenPath) {
    struct Case {
        const char* name;
        const char* path;
        char separator;
        const char* text;
    } cases[] = {
        {"windows form", "C:\\Games\\Big Package\\Downloads\\Part\\Sub\\Files", '\\', "C:\\Games\\...\\Sub\\Files"},
        {"slashes", "/home/player/Games/Big Package/Downloads/Part/Sub/Files", '/', "/home/.../Sub/Files"},
        // Too short for a head and a tail of its own: shown as it is,
        // never with a part twice.
        {"few separators", "/only", '/', "/only"},
        {"none at all", "plain", '/', "plain"},
        {"head meets tail", "/a/b/c", '/', "/a/b/c"},
        {"just long enough", "/a/b/c/d", '/', "/a/.../c/d"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(FolderCheck::ShortenPath(c.path, c.separator, 2), wxString(c.text));
    }
}

// The shortage texts say how much is needed and how much is free, from the
// numbers or from an extraction's detail ("<needed> <free> <folder>", the
// folder may hold blanks); the document's text wins when it has one.
TEST(WindowFormatter, NoRoomTexts) {
    MultiLang none;
    EXPECT_EQ(FolderCheck::NoRoomText(&none, "E_NO_ROOM", "/games", 3u << 20, 1536, 1u << 20, 2u << 20),
              "Not enough space in /games: the game needs 3.0 MB there (1.0 MB to download, 2.0 MB to extract) "
              "and 1.5 KB is free.\n"
              "Free some space or choose another folder, then press the download button again.");
    EXPECT_EQ(FolderCheck::NoRoomText(&none, "E_NO_ROOM_EXTRACT", "3145738 1040384 /mnt/small disk")
                  .BeforeFirst('\n'),
              "Not enough space in /mnt/small disk to extract the game: it needs 3.0 MB more and 1016.0 KB is "
              "free. Nothing was extracted.");
    EXPECT_TRUE(FolderCheck::NoRoomText(&none, "E_NO_ROOM", "/full", 10, 0).Contains("and 0 B is free"));
    MultiLang own;
    own.AddText("E_NO_ROOM", "#{folder}: #{needed} / #{free} (#{download} + #{extract})");
    EXPECT_EQ(FolderCheck::NoRoomText(&own, "E_NO_ROOM", "/g", 2048, 1024, 2048, 0), "/g: 2.0 KB / 1.0 KB (2.0 KB + 0 B)");
}

}  // namespace
