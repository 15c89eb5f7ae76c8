// The rule that decides whether signed documents that verified may be used
// (release, expiry, the pair, what was taken before), the record of the
// release taken, and the action targets a configuration may name.

#include "config/game_config.h"
#include "config/game_config_loader.h"
#include "config/multi_lang.h"
#include "config/release_check.h"
#include "config/release_record.h"
#include "support/temp_dir.h"
#include "support/wx_environment.h"

#include <gtest/gtest.h>

#include <filesystem>

#include <optional>
#include <stdexcept>
#include <string>

namespace {

// Registered while the program's globals are set up, before the tests run. GoogleTest owns the
// object and deletes it, so nothing here may do so.
const auto* const kEnv = ::testing::AddGlobalTestEnvironment(new WxBaseEnvironment);

// A fixed day number passed to each check, so the results do not depend on the real date.
constexpr long long kToday = 20000;

// The expiry is given twice, as a text and as a day number. The number is what is compared with
// today, and the text is what the message quotes, as in "expired on day 19998".
SignedRelease Signed(uint64_t release, long long expiresDay, const std::string& digest) {
    return SignedRelease{release, "day " + std::to_string(expiresDay), expiresDay, digest};
}

// As long as a SHA-256 digest in hexadecimal. Check compares digests only as text, so letters such
// as 't' do there; a record read from a file needs true lower-case hexadecimal digits.
std::string Digest(char c) { return std::string(64, c); }

}  // namespace

// The pair must carry one release, be no lower than the stored release or the minimum, and be at
// most one day past its expiry: with today at 20000, day 19999 passes and 19998 does not. The
// stored release may come again only with both digests unchanged. When both limits apply and the
// stored one is higher, that one is named: release 6 against minimum 5 and stored 8 is a rollback
// expecting 8.
TEST(ReleaseCheck, TakesOnlyAFreshMatchingPairNoOlderThanBefore) {
    using Cause = ReleaseCheck::Cause;
    // The configuration's digest comes before that of the texts, while each case lists the texts
    // first.
    const ReleaseRecord stored{5, Digest('c'), Digest('t')};
    struct Case {
        const char* name;
        SignedRelease texts;
        SignedRelease configuration;
        // Empty on a first start, when only the minimum bounds the release from below.
        std::optional<ReleaseRecord> stored;
        uint64_t minimum;
        Cause cause;
        // The release the verdict measures against: the stored one, the minimum, or that of the
        // texts in a mismatch. It stays 0 when the pair is accepted or expired.
        uint64_t expected;
        std::string detail;
    };
    const Case cases[] = {
        {"first start", Signed(1, kToday, Digest('t')), Signed(1, kToday, Digest('c')), std::nullopt, 0, Cause::Accepted,
         0, ""},
        {"a higher release", Signed(6, kToday, Digest('u')), Signed(6, kToday, Digest('d')), stored, 0, Cause::Accepted, 0,
         ""},
        {"the same release and bytes again", Signed(5, kToday, Digest('t')), Signed(5, kToday, Digest('c')), stored, 0,
         Cause::Accepted, 0, ""},
        {"a lower release", Signed(4, kToday, Digest('t')), Signed(4, kToday, Digest('c')), stored, 0, Cause::Rollback, 5,
         "release 4 is below release 5 accepted before"},
        {"release 0 after 5", Signed(0, kToday, Digest('t')), Signed(0, kToday, Digest('c')), stored, 0, Cause::Rollback,
         5, "release 0 is below release 5 accepted before"},
        {"the same release, another configuration", Signed(5, kToday, Digest('t')), Signed(5, kToday, Digest('x')),
         stored, 0, Cause::Reused, 5, "release 5 was accepted before with other bytes"},
        {"the same release, other texts", Signed(5, kToday, Digest('x')), Signed(5, kToday, Digest('c')), stored, 0,
         Cause::Reused, 5, "release 5 was accepted before with other bytes"},
        {"the last good day, a day late by the clock", Signed(5, kToday - 1, Digest('t')),
         Signed(5, kToday - 1, Digest('c')), stored, 0, Cause::Accepted, 0, ""},
        {"configuration two days past its expiry", Signed(6, kToday, Digest('t')), Signed(6, kToday - 2, Digest('c')),
         stored, 0, Cause::Expired, 0, "configuration of release 6 expired on day 19998"},
        {"texts two days past their expiry", Signed(6, kToday - 2, Digest('t')), Signed(6, kToday, Digest('c')), stored,
         0, Cause::Expired, 0, "language texts of release 6 expired on day 19998"},
        {"old texts with a new configuration", Signed(5, kToday, Digest('t')), Signed(6, kToday, Digest('d')), stored,
         0, Cause::Mismatch, 5, "language texts of release 5 with a configuration of release 6"},
        {"new texts with an old configuration", Signed(7, kToday, Digest('u')), Signed(6, kToday, Digest('d')),
         std::nullopt, 0, Cause::Mismatch, 7, "language texts of release 7 with a configuration of release 6"},
        {"first start below the minimum", Signed(4, kToday, Digest('t')), Signed(4, kToday, Digest('c')), std::nullopt,
         5, Cause::BelowMinimum, 5, "release 4 is below the lowest this build takes, 5"},
        {"first start at the minimum", Signed(5, kToday, Digest('t')), Signed(5, kToday, Digest('c')), std::nullopt, 5,
         Cause::Accepted, 0, ""},
        {"above the minimum, below the stored", Signed(6, kToday, Digest('t')), Signed(6, kToday, Digest('c')),
         ReleaseRecord{8, Digest('c'), Digest('t')}, 5, Cause::Rollback, 8,
         "release 6 is below release 8 accepted before"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // A missing record is passed as a null pointer. The pointer otherwise leads into the case,
        // which outlives the call.
        const ReleaseCheck::Verdict verdict =
            ReleaseCheck(c.minimum).Check(c.texts, c.configuration, c.stored ? &*c.stored : nullptr, kToday);
        EXPECT_EQ(verdict.cause, c.cause);
        EXPECT_EQ(verdict.expected, c.expected);
        EXPECT_EQ(verdict.detail, c.detail);
    }
    // The day of a time: UTC days since 1970, the last second of a day on it.
    EXPECT_EQ(ReleaseCheck::DayOf(0), 0);
    // 86400 seconds make a day, so 86399 is still day 0 and 86400 begins day 1.
    EXPECT_EQ(ReleaseCheck::DayOf(86399), 0);
    EXPECT_EQ(ReleaseCheck::DayOf(86400), 1);
    // Times before 1970 round down: plain integer division would give 0 and put this second on the
    // wrong day.
    EXPECT_EQ(ReleaseCheck::DayOf(-1), -1);
}

// A missing record is not an error, but one that is there and cannot be read is. Load tells them
// apart by its result and by found: true and false for no file, false and true for a bad one.
TEST(ReleaseRecord, IsReplacedWholeAndReadStrictly) {
    TempDir dir;
    const wxString path = dir.File(ReleaseRecord::kFileName);
    ReleaseRecord record;
    // Starts as true so that the check below proves Load clears it.
    bool found = true;
    std::string problem;
    EXPECT_TRUE(ReleaseRecord::Load(path, record, found, problem));
    EXPECT_FALSE(found);

    // Has 18 digits, more than a double can hold exactly, so a release passed through floating
    // point would come back changed.
    const ReleaseRecord saved{123456789012345678ull, Digest('a'), Digest('b')};
    EXPECT_EQ(saved.Save(path), "");
    // The exact bytes matter, since Load accepts no extra line and no other form of the digests.
    EXPECT_EQ(dir.Read(ReleaseRecord::kFileName),
              "release: 123456789012345678\nconfiguration: " + Digest('a') + "\ntexts: " + Digest('b') + "\n");
    // Uses the same variables as the load that found nothing, so each value compared below must
    // come from the file.
    ASSERT_TRUE(ReleaseRecord::Load(path, record, found, problem)) << problem;
    EXPECT_TRUE(found);
    EXPECT_EQ(record.release, saved.release);
    EXPECT_EQ(record.configurationDigest, saved.configurationDigest);
    EXPECT_EQ(record.textsDigest, saved.textsDigest);

    // The text of a valid record, from which one bad case is made and which is put back after the
    // loop.
    const std::string good = dir.Read(ReleaseRecord::kFileName);
    // In order: an empty file, a record cut after its first line, a line too many, a release that
    // is no number, a digest in capitals, and a long run of blanks.
    for (const std::string& text :
         {std::string(), std::string("release: 5\n"), good + "extra\n", "release: x\nconfiguration: " + Digest('a') +
                                                                         "\ntexts: " + Digest('b') + "\n",
          "release: 5\nconfiguration: " + Digest('A') + "\ntexts: " + Digest('b') + "\n", std::string(8192, ' ')}) {
        SCOPED_TRACE(text);
        dir.Write(ReleaseRecord::kFileName, text);
        EXPECT_FALSE(ReleaseRecord::Load(path, record, found, problem));
        // The file exists, so it must not pass for a first start, where no stored release holds
        // back an older one.
        EXPECT_TRUE(found);
        EXPECT_FALSE(problem.empty());
    }
    // A save never leaves a temporary file beside the record.
    dir.Write(ReleaseRecord::kFileName, good);
    // Lower than the release on disk. Save writes what it is given; refusing a lower release is
    // the work of ReleaseCheck.
    const ReleaseRecord next{7, Digest('c'), Digest('d')};
    EXPECT_EQ(next.Save(path), "");
    ASSERT_TRUE(ReleaseRecord::Load(path, record, found, problem));
    EXPECT_EQ(record.release, 7u);
    int entries = 0;
    for (const auto& entry : std::filesystem::directory_iterator(dir.Path())) {
        EXPECT_EQ(entry.path().filename(), ReleaseRecord::kFileName);
        ++entries;
    }
    // Counted as well as named, because the loop alone would also pass on an empty folder.
    EXPECT_EQ(entries, 1);
}

// An "execute" or "uncompress" target is cut to a bare name in the download
// folder; one that names no file there refuses the configuration, naming it.
TEST(ActionTargets, ThatNameNoFileRefuseTheConfiguration) {
    // The target is given as the configuration writes it, with either kind of slash as a
    // separator.
    struct Case {
        const char* name;
        const char* type;
        const char* target;
        const char* bare;  // nullptr: refused
    };
    // Only a name that is exactly one or two dots, or nothing after the last slash, is refused;
    // "..setup" is an ordinary name. "Execute" with a capital is held to the same rule, while
    // "notify" may carry any target.
    const Case cases[] = {
        {"a file", "execute", "setup.sh", "setup.sh"},
        {"a file in a folder", "execute", "bin/setup.sh", "setup.sh"},
        {"a file in a Windows folder", "uncompress", "sub\\game.zip.001", "game.zip.001"},
        {"a name starting with dots", "execute", "..setup", "..setup"},
        {"the folder above", "execute", "..", nullptr},
        {"the folder above, in a folder", "uncompress", "a/..", nullptr},
        {"the folder above, Windows style", "execute", "a\\..", nullptr},
        {"the folder itself", "execute", ".", nullptr},
        {"a folder name", "uncompress", "sub/", nullptr},
        {"empty", "Execute", "", nullptr},
        {"another type names nothing", "notify", "..", ".."},
    };
    MultiLang texts;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        GameConfig config;
        // The text is handed over directly, so the path is not what supplies the document. Each
        // case has its own configuration, which keeps actions from piling up.
        GameConfigLoader loader("unused", &config, &texts);
        const wxString document = wxString("<game><actions><action type=\"") + c.type + "\" target=\"" + c.target +
                                  "\"/></actions></game>";
        if (c.bare) {
            EXPECT_NO_THROW(loader.LoadText(document));
            // For "notify" the name stays "..", which shows that the refusal comes from the loader
            // and not from TargetName.
            EXPECT_EQ(GameConfig::TargetName(c.target), c.bare);
            continue;
        }
        try {
            loader.LoadText(document);
            // Reached only when the loader threw nothing, which is the failure here.
            ADD_FAILURE() << "taken";
        } catch (const std::runtime_error& error) {
            // The message quotes the type and target as written and not the cut name, so that the
            // entry can be found in the configuration.
            EXPECT_EQ(error.what(), "Action target names no file : " + std::string(c.type) + " \"" + c.target + "\"");
        }
    }
}
