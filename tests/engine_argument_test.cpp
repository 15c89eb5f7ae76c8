// The engine driver's file arguments: URL and its suffixes in any order,
// and every malformed one refused with its reason.

#include "download/engine_argument.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

// Checks EngineArgument::Parse with two tables of texts, one it must accept and one it must
// refuse. Accepted rows compare each parsed field with the expected one; refused rows need an
// empty result and a reason that holds a given fragment. The digests below serve both tables, and
// this one mixes letter case so that a row can show it comes back in lower case.
const std::string kDigest = "00112233445566778899aabbccddeeff00112233445566778899AABBCCDDEEFF";
const std::string kLower = "00112233445566778899aabbccddeeff00112233445566778899aabbccddeeff";
// Parentheses matter here: they give 64 copies of 'e', while braces would make a two-character
// string from the codes 64 and 'e'.
const std::string kOther(64, 'e');

TEST(EngineArgument, ReadsTheUrlAndItsSuffixes) {
    struct Case {
        const char* name;
        std::string text;
        const char* url;
        // 0 stands for no size suffix, just as empty strings and an empty list stand for the other
        // suffixes left out.
        uint64_t size;
        std::string sha256;
        std::string blocks;
        std::vector<wxString> mirrors;
    } cases[] = {
        {"URL alone", "http://h/a.bin", "http://h/a.bin", 0, "", "", {}},
        {"size", "http://h/a.bin@size:1234", "http://h/a.bin", 1234, "", "", {}},
        {"sha256", "http://h/a.bin@sha256:" + kDigest, "http://h/a.bin", 0, kLower, "", {}},
        {"everything",
         "http://h/a.bin@sha256:" + kLower + "@blocks:" + kOther + "@mirror:http://m1/a.bin@mirror:https://m2/x/a.bin",
         "http://h/a.bin", 0, kLower, kOther, {"http://m1/a.bin", "https://m2/x/a.bin"}},
        {"any order", "http://h/a.bin@mirror:http://m1/a@size:7@blocks:" + kDigest + "@sha256:" + kOther,
         "http://h/a.bin", 7, kOther, kLower, {"http://m1/a"}},
        {"an @ in the URL stays", "http://user@h/a@b.bin@size:5", "http://user@h/a@b.bin", 5, "", "", {}},
        {"an @ in a mirror stays", "http://h/a@mirror:http://u@m1/a", "http://h/a", 0, "", "", {"http://u@m1/a"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::string reason;
        const auto argument = EngineArgument::Parse(c.text, &reason);
        // Stops the whole test at the first refused row, because the checks below dereference the
        // result.
        ASSERT_TRUE(argument) << reason;
        EXPECT_EQ(argument->url, c.url);
        EXPECT_EQ(argument->size, c.size);
        EXPECT_EQ(argument->sha256, c.sha256);
        EXPECT_EQ(argument->blocks, c.blocks);
        // Order counts in this comparison: mirrors must come back as they were written in the
        // text.
        EXPECT_EQ(argument->mirrors, c.mirrors);
    }
}

TEST(EngineArgument, RefusesMalformedSuffixes) {
    struct Case {
        const char* name;
        std::string text;
        // A fragment, not the full message. Where a suffix is repeated it can tell which one is
        // blamed: "@size:1@size:2" must be refused over "@size:2".
        const char* reason;
    } cases[] = {
        {"no URL", "@size:5", "no URL"},
        {"digest too short", "http://h/a@sha256:" + kLower.substr(1), "@sha256:"},
        {"digest not hexadecimal", "http://h/a@blocks:" + kLower.substr(1) + "x", "@blocks:"},
        {"empty digest", "http://h/a@blocks:", "@blocks:"},
        {"digest twice", "http://h/a@sha256:" + kLower + "@sha256:" + kLower, "@sha256:"},
        {"size not a number", "http://h/a@size:12k", "@size:12k"},
        {"size negative", "http://h/a@size:-1", "@size:-1"},
        {"size empty", "http://h/a@size:", "@size:"},
        {"size twice", "http://h/a@size:1@size:2", "@size:2"},
        {"junk after a digest", "http://h/a@sha256:" + kLower + "@junk", "@sha256:"},
        {"empty mirror", "http://h/a@mirror:", "@mirror:"},
        {"mirror of another scheme", "http://h/a@mirror:file:///etc/passwd", "not an http or https URL"},
        {"mirror without scheme", "http://h/a@mirror:m1/a", "not an http or https URL"},
        {"mirror twice", "http://h/a@mirror:http://m/a@mirror:http://m/a", "listed already"},
        {"mirror is the URL", "http://h/a@mirror:http://h/a", "listed already"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::string reason;
        EXPECT_FALSE(EngineArgument::Parse(c.text, &reason));
        // An empty reason fails too, since no fragment in the table is empty.
        EXPECT_NE(reason.find(c.reason), std::string::npos) << reason;
    }
}

}  // namespace
