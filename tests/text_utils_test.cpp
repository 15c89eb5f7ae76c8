/*
 * Pins down the configuration code's text helpers: placeholder expansion and lookup, SHA-1
 * digests, strict UTF-8 decoding, trimming and language codes. Two tests walk a table of cases
 * under SCOPED_TRACE, so a failure names its row. The tests share only the toolkit environment;
 * each language table is local to its test.
 */
#include "config/multi_lang.h"
#include "config/multi_lang_loader.h"
#include "config/sha1.h"
#include "config/text_utils.h"
#include "support/wx_environment.h"

#include <gtest/gtest.h>

static auto* const kEnv = ::testing::AddGlobalTestEnvironment(new WxBaseEnvironment);

// A key runs from its opener to the next closing brace. In "${a${NAME}" the key is therefore
// a${NAME, which is unknown, so the text stays whole and the inner placeholder is not tried.
TEST(ExpandText, ReplacesPlaceholdersLeftToRightWithoutRescanning) {
    MultiLang lang;
    lang.AddText("NAME", "Bramble");
    lang.AddText("NESTED", "${NAME}");
    lang.AddText("E_INIT", "first");
    lang.AddText("E_INIT", "second");  // the first entry for a key wins

    struct Case {
        const char* name;
        const char* text;
        const char* expected;
    } cases[] = {
        {"empty", "", ""},
        {"no placeholder", "plain text", "plain text"},
        {"one", "Hello ${NAME}!", "Hello Bramble!"},
        {"two with a missing key between", "${NAME}-${MISSING}-${NAME}", "Bramble-${MISSING}-Bramble"},
        {"blanks around the key are trimmed for the lookup", "${ NAME }", "Bramble"},
        {"missing key keeps its blanks", "${ NOPE }", "${ NOPE }"},
        {"replacement is not rescanned", "${NESTED}", "${NAME}"},
        {"unterminated", "a ${NAME", "a ${NAME"},
        {"second opener inside the key", "${a${NAME}", "${a${NAME}"},
        {"empty key", "${}", "${}"},
        {"first duplicate wins", "${E_INIT}", "first"},
        {"keys are case-sensitive", "${e_init}", "${e_init}"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(lang.ExpandText(c.text), wxString(c.expected));
    }
}

TEST(GetText, AnswersThePlaceholderForMissingKeys) {
    MultiLang lang;
    lang.AddText(" PADDED ", "never found");
    EXPECT_EQ(lang.GetText("E_INIT"), "${E_INIT}");
    EXPECT_EQ(lang.GetText(" PADDED "), "${ PADDED }") << "stored keys keep their blanks, lookups trim";
}

TEST(Sha1, HexDigestsAreLowerCaseAndZeroPadded) {
    // This digest ends in the bytes 07 and 09, which would each lose a digit without zero padding.
    EXPECT_EQ(Sha1::Sha1Hex(""), "da39a3ee5e6b4b0d3255bfef95601890afd80709");
    EXPECT_EQ(Sha1::Sha1Hex("http://127.0.0.1:47810/config/tolvo_ex_ket.xml"),
              "76ed490c8620e704660c4293093ef1b9ca1c32be");
    unsigned char digest[20];
    ASSERT_TRUE(Sha1::Sha1Digest("abc", digest));
    EXPECT_EQ(digest[0], 0xa9);
    EXPECT_EQ(digest[19], 0x9d);
}

TEST(TextConversions, StrictUtf8AndTrimming) {
    const std::string good = "caf\xC3\xA9";
    EXPECT_EQ(FromUtf8(good.data(), good.size()), wxString::FromUTF8("caf\xC3\xA9"));
    // Cutting the last byte leaves a lead byte with nothing after it; the whole text is refused,
    // the valid "caf" included.
    const std::string bad = "caf\xC3";
    EXPECT_TRUE(FromUtf8(bad.data(), bad.size()).empty()) << "invalid UTF-8 gives the empty text";
    EXPECT_EQ(Trimmed(" \t a b \r\n"), "a b");
    EXPECT_EQ(ToAnsi("http://x/a b"), "http://x/a b");
}

// Index 8 is both Korean's own and the fallback. A known code comes back as the caller spelled it
// ("PT"), an unknown one as "ko"; "eng" shows that the whole code must match, not just its start.
TEST(LanguageChoice, CodesMapToTheirIndexAndUnknownOnesToKorean) {
    struct Case {
        const char* code;
        int index;
        const char* documentCode;
    } cases[] = {{"en", 0, "en"}, {"PT", 1, "PT"}, {"es", 2, "es"}, {"pl", 3, "pl"}, {"fr", 4, "fr"},
                 {"de", 5, "de"}, {"tr", 6, "tr"}, {"it", 7, "it"}, {"ko", 8, "ko"}, {"ja", 8, "ko"},
                 {"eng", 8, "ko"}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.code);
        wxString documentCode;
        EXPECT_EQ(MultiLangLoader::LanguageIndex(c.code, &documentCode), c.index);
        EXPECT_EQ(documentCode, c.documentCode);
    }
}
