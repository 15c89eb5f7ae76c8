// The pieces of the download speed limit that need no network: the rate
// text of the command line, the option lookup, the pacing rule and the
// settings file that remembers the choice.

#include "app/brambleton.h"
#include "config/player_settings.h"
#include "config/speed_text.h"
#include "download/rate_pacer.h"
#include "support/log_capture.h"
#include "support/temp_dir.h"
#include "support/wx_environment.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <wx/arrstr.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <vector>

namespace {

// Registered during static initialisation, so the environment is in place before the first test;
// GoogleTest owns it.
const auto* const kEnv = ::testing::AddGlobalTestEnvironment(new WxBaseEnvironment);

TEST(SpeedText, ReadsRatesAndRefusesWhatIsNotOne) {
    // Units step by 1024 whether written K, KB or KiB, and a bare number is bytes: 1.5M is 1.5 *
    // 1048576 = 1572864. The largest rate accepted is 1024GB, 2 to the power of 40. Zero means no
    // limit, so 0.1 is refused rather than cut down to 0, which would lift the limit altogether.
    struct Case {
        const char* text;
        bool ok;
        uint64_t bytes;
    } cases[] = {
        {"0", true, 0},
        {"unlimited", true, 0},
        {"Unlimited", true, 0},
        {"0KB", true, 0},
        {"0.0 MB/s", true, 0},
        {"2097152", true, 2097152},
        {"700B", true, 700},
        {"500KB", true, 500 << 10},
        {"500 kb/s", true, 500 << 10},
        {"500KiB", true, 500 << 10},
        {"500k", true, 500 << 10},
        {"2MB", true, 2 << 20},
        {" 2 MB/s ", true, 2 << 20},
        {"2mib", true, 2 << 20},
        {"1.5M", true, 1572864},
        {".5MB", true, 512 << 10},
        {"1.", true, 1},
        {"1GB", true, 1u << 30},
        {"1024GB", true, 1ull << 40},
        {"1025GB", false, 0},
        {"99999999999999999999", false, 0},
        {"0.1", false, 0},  // under a byte per second
        {"", false, 0},
        {"   ", false, 0},
        {"fast", false, 0},
        {"-2MB", false, 0},
        {"2TB", false, 0},
        {"2 M B", false, 0},
        {"2MB/s/s", false, 0},
        {"1,5MB", false, 0},
        {"2MB extra", false, 0},
        {"MB", false, 0},
        {".", false, 0},
        {"\xc3\xa9", false, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string("\"") + c.text + "\"");
        // A marker value: a refused text must leave the caller's variable as it was, which the
        // last check of the loop relies on.
        uint64_t bytes = 12345;
        EXPECT_EQ(SpeedText::Parse(wxString::FromUTF8(c.text), bytes), c.ok);
        EXPECT_EQ(bytes, c.ok ? c.bytes : 12345u);
    }
}

TEST(SpeedText, WritesTheMenuForm) {
    // The unit is the largest that leaves at least 1: 1536 becomes 1.5 KB/s, while 1000 is under
    // 1024 and stays in bytes. Zero becomes an empty text.
    struct Case {
        uint64_t bytes;
        const char* text;
    } cases[] = {
        {0, ""},
        {10 << 20, "10 MB/s"},
        {2 << 20, "2 MB/s"},
        {500 << 10, "500 KB/s"},
        {1572864, "1.5 MB/s"},
        {1u << 30, "1 GB/s"},
        {1000, "1000 B/s"},
        {1536, "1.5 KB/s"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(SpeedText::Format(c.bytes), wxString(c.text));
        uint64_t back = 0;
        // Zero is left out because Parse refuses the empty text it is written as. Of the others,
        // only multiples of 1024 are read back, so 1000 and 1536 are not.
        if (c.bytes != 0 && c.bytes % 1024 == 0) {
            EXPECT_TRUE(SpeedText::Parse(SpeedText::Format(c.bytes), back));
            EXPECT_EQ(back, c.bytes);
        }
    }
}

// An absent option is a success with found false; a missing or unreadable value is a failure with
// a message. The search skips the first argument, the program's name, and a later option replaces
// an earlier one in either form.
TEST(MaxSpeedOption, FoundInEitherFormTheLastOneCounting) {
    struct Case {
        const char* name;
        std::vector<const char*> args;
        bool ok;
        bool found;
        uint64_t bytes;
        const char* problem;
    } cases[] = {
        {"none", {"prog", "some", "args"}, true, false, 0, ""},
        {"separate value", {"prog", "--max-speed", "2MB"}, true, true, 2 << 20, ""},
        {"joined value", {"prog", "x", "--max-speed=500KB", "y"}, true, true, 500 << 10, ""},
        {"zero", {"prog", "--max-speed", "0"}, true, true, 0, ""},
        {"last wins", {"prog", "--max-speed=1MB", "--max-speed", "unlimited"}, true, true, 0, ""},
        {"missing value", {"prog", "--max-speed"}, false, false, 0, "--max-speed needs a rate"},
        {"bad value", {"prog", "--max-speed", "quick"}, false, false, 0, "--max-speed: \"quick\" is not a rate"},
        {"empty joined value", {"prog", "--max-speed="}, false, false, 0, "--max-speed: \"\" is not a rate"},
        {"program name is no option", {"--max-speed"}, true, false, 0, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        wxArrayString args;
        for (const char* a : c.args) args.Add(a);
        // Starts as true so that the function has to clear it when there is no option, rather than
        // leave it alone.
        bool found = true;
        uint64_t bytes = 777;
        wxString problem;
        EXPECT_EQ(brambleton::FindMaxSpeedOption(args, found, bytes, problem), c.ok);
        EXPECT_EQ(found, c.found);
        // The byte count has a meaning only when an option was found, so it is not compared
        // otherwise.
        if (c.found) {
            EXPECT_EQ(bytes, c.bytes);
        }
        // Compares the beginning only, so a message may go on after it. An empty expectation
        // matches any text, so the successful rows check nothing here.
        EXPECT_TRUE(problem.StartsWith(c.problem)) << problem;
    }
}

using Clock = RatePacer::Clock;

// The pacer is handed the time with each call, so the test moves through seconds of pacing without
// sleeping.
TEST(RatePacer, LetsABlockThroughOnlyWhenItsTimeHasCome) {
    const Clock::time_point t0;
    RatePacer pacer;
    pacer.SetLimit(0, t0);
    EXPECT_TRUE(pacer.Admit(1 << 30, t0)) << "no limit";
    EXPECT_EQ(pacer.Delay(1 << 30, t0), Clock::duration::zero());

    pacer.SetLimit(1000, t0);  // bytes per second
    EXPECT_FALSE(pacer.Admit(100, t0)) << "a new limit starts without credit";
    // 100 bytes at 1000 bytes per second take 100 ms; the extra millisecond allowed below leaves
    // room for rounding up.
    const auto wait = pacer.Delay(100, t0);
    EXPECT_GE(wait, std::chrono::milliseconds(100));
    EXPECT_LE(wait, std::chrono::milliseconds(101));
    EXPECT_FALSE(pacer.Admit(100, t0 + std::chrono::milliseconds(99)));
    EXPECT_TRUE(pacer.Admit(100, t0 + wait));
    // The block just admitted used up the credit, so even one byte more at the same moment has to
    // wait.
    EXPECT_FALSE(pacer.Admit(1, t0 + wait));

    // Idle time buys a quarter of a second at most.
    const auto later = t0 + std::chrono::seconds(10);
    // Ten idle seconds at this rate would be worth 10000 bytes, but only 250 are kept, and this
    // block spends them all.
    EXPECT_TRUE(pacer.Admit(250, later));
    EXPECT_FALSE(pacer.Admit(1, later));

    // A block bigger than that waits for its whole time, then passes.
    EXPECT_FALSE(pacer.Admit(2000, later + std::chrono::milliseconds(1999)));
    // The refusal one millisecond earlier cost nothing: 2000 bytes at 1000 per second pass exactly
    // two seconds after the credit ran out.
    EXPECT_TRUE(pacer.Admit(2000, later + std::chrono::milliseconds(2000)));

    // A changed limit starts again from no credit, at the new rate.
    const auto changed = later + std::chrono::seconds(5);
    // Three idle seconds lie between the last block and this change. Their credit is dropped, so
    // 400 bytes at 4000 per second need the whole 100 ms.
    pacer.SetLimit(4000, changed);
    EXPECT_FALSE(pacer.Admit(400, changed + std::chrono::milliseconds(99)));
    EXPECT_TRUE(pacer.Admit(400, changed + std::chrono::milliseconds(100)));
}

// A greedy stream (every block asked for the moment the last one passed)
// gets exactly the limit: 2 MB at 500 KB/s in blocks of 16 KB and 64 KB,
// 4.096 seconds.
TEST(RatePacer, AGreedyStreamRunsAtTheLimit) {
    // Both sizes divide 2 MB evenly: 128 blocks of 32 ms or 32 blocks of 128 ms, each 4096 ms in
    // all. The block size must not alter the rate.
    for (size_t block : {size_t(16) << 10, size_t(64) << 10}) {
        SCOPED_TRACE(block);
        RatePacer pacer;
        // Begins at the clock's epoch, so the time since the epoch at the end is the length of the
        // stream.
        Clock::time_point now;
        pacer.SetLimit(500 << 10, now);
        uint64_t passed = 0;
        while (passed < (2u << 20)) {
            // Simulated time jumps by the delay, and the block must pass at that very moment: a
            // delay rounded down would make Admit refuse it.
            now += pacer.Delay(block, now);
            ASSERT_TRUE(pacer.Admit(block, now));
            passed += block;
        }
        EXPECT_NEAR(std::chrono::duration<double>(now.time_since_epoch()).count(), 4.096, 0.001);
    }
}

TEST(PlayerSettings, RemembersTheLimitInAFileReplacedWhole) {
    LogCapture log;
    TempDir dir;
    const wxString path = wxString::FromUTF8(dir.File(PlayerSettings::kFileName));
    EXPECT_EQ(PlayerSettings::Load(path).GetMaxSpeed(), 0u) << "no file: no limit";

    PlayerSettings settings;
    settings.SetMaxSpeed(2 << 20);
    ASSERT_TRUE(settings.Save(path));
    EXPECT_EQ(PlayerSettings::Load(path).GetMaxSpeed(), 2u << 20);
    // The limit is stored as a plain number of bytes, not in the menu form.
    EXPECT_NE(dir.Read(PlayerSettings::kFileName).find("<max_speed>2097152</max_speed>"), std::string::npos);
    // Saves over an existing file, and shows that lifting the limit replaces the old value instead
    // of leaving it there.
    settings.SetMaxSpeed(0);
    ASSERT_TRUE(settings.Save(path));
    EXPECT_EQ(PlayerSettings::Load(path).GetMaxSpeed(), 0u);
    // The file is replaced through a temporary beside it: none is left.
    std::vector<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(dir.Path())) names.push_back(entry.path().filename());
    EXPECT_EQ(names, std::vector<std::string>{PlayerSettings::kFileName}) << "temporary file left";

    // Broken contents must not stop the load: each gives 0, no limit, and leaves a line in the
    // log. A bad number is quoted there, while a file that is not XML at all is reported as
    // unreadable.
    struct Case {
        const char* name;
        const char* content;
        const char* logged;
    } cases[] = {
        {"not a number", "<settings><max_speed>fast</max_speed></settings>", "bad max_speed \"fast\""},
        {"negative", "<settings><max_speed>-5</max_speed></settings>", "bad max_speed \"-5\""},
        {"not xml", "max_speed=5", "Settings unreadable"},
        {"empty file", "", "Settings unreadable"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        dir.Write(PlayerSettings::kFileName, c.content);
        EXPECT_EQ(PlayerSettings::Load(path).GetMaxSpeed(), 0u);
        EXPECT_NE(log.Text().find(c.logged), std::string::npos) << log.Text();
    }

    // A folder that cannot be written: the save says so and logs it.
    EXPECT_FALSE(settings.Save(wxString::FromUTF8(dir.File("no/such/folder/settings.xml"))));
    EXPECT_NE(log.Text().find("Fail to save settings"), std::string::npos);
}

}  // namespace
