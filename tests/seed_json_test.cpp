// The JSON side of the seed reports: the styled layout, the truth rule of the
// collector's answers, and the report documents.

#include "config/json_truth.h"
#include "config/client_info.h"
#include "download/transfer_figures.h"
#include "seed/seed_json.h"
#include "seed/seed_report_builder.h"

#include <gtest/gtest.h>

namespace {

// Pins the exact text and values of the seed report JSON, with no server or thread involved. Value
// trees, built by hand or by SeedReportBuilder, go through SeedJson::WriteStyled and are compared
// as whole texts, so a change of indentation, member order or number against string fails here. In
// the other direction SeedJson::ParseAnswer decides whether a text counts as an answer, and only
// then does JsonTruth::IsTrue judge its Result member. The report test builds one ActionInfo block
// and reuses it in the start, progress and end reports.
TEST(SeedJsonTest, WritesTheStyledLayout) {
    Json::Value root(Json::objectValue);
    // Members come out in byte order whatever the order of insertion, so Y (0x59) precedes z
    // (0x7a).
    root["b"] = "text";
    root["a"]["z"] = 5;
    root["a"]["Y"] = "upper sorts first";
    root["c"] = -3;
    root["d"] = Json::Value(Json::objectValue);
    // Quote, backslash, line feed and tab get short escapes and 0x01 gets the four-digit form,
    // while the slash, 0x7f, the two-byte UTF-8 letter and the lone 0xe9 byte, which is not valid
    // UTF-8, pass through unchanged.
    root["e"] = "q\"b\\s/\n\t\x01\x7f caf\xc3\xa9 \xe9";
    EXPECT_EQ(SeedJson::WriteStyled(root),
              "{\n"
              "   \"a\" : {\n"
              "      \"Y\" : \"upper sorts first\",\n"
              "      \"z\" : 5\n"
              "   },\n"
              "   \"b\" : \"text\",\n"
              "   \"c\" : -3,\n"
              "   \"d\" : {},\n"
              "   \"e\" : \"q\\\"b\\\\s/\\n\\t\\u0001\x7f caf\xc3\xa9 \xe9\"\n"
              "}\n");

    Json::Value envelope = SeedReportBuilder::Envelope("172abc");
    EXPECT_EQ(SeedJson::WriteStyled(envelope), "{\n   \"seed\" : \"172abc\"\n}\n");
    Json::Value list(Json::arrayValue);
    list.append(1);
    list.append("x");
    EXPECT_EQ(SeedJson::WriteStyled(list), "[ 1, \"x\" ]\n");
}

TEST(SeedJsonTest, ReadsAnswersTheCollectorsWay) {
    struct Case {
        const char* name;
        // Held as std::string because one answer has a zero byte inside: 15 bytes of JSON, the
        // zero and 8 more make the 24 given to its constructor. What follows the zero must not
        // spoil the parse.
        std::string answer;
        bool parsed;
        bool result;
    } cases[] = {
        {"true", "{\"Result\":true}", true, true},
        {"false", "{\"Result\":false}", true, false},
        {"zero", "{\"Result\":0}", true, false},
        {"number", "{\"Result\":-2}", true, true},
        {"real", "{\"Result\":0.5}", true, true},
        {"non-empty string", "{\"Result\":\"false\"}", true, true},
        {"empty string", "{\"Result\":\"\"}", true, false},
        {"array", "{\"Result\":[0]}", true, true},
        {"empty object", "{\"Result\":{}}", true, false},
        {"null", "{\"Result\":null}", true, false},
        {"missing", "{\"Other\":1}", true, false},
        {"comments", "// note\n{\"Result\":1 /* yes */}", true, true},
        {"cut at zero byte", std::string("{\"Result\":true}\0trailing", 24), true, true},
        {"no members", "{}", false, false},
        {"array root", "[1,2]", false, false},
        {"number root", "7", false, false},
        {"not JSON", "this is not json", false, false},
        {"empty", "", false, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Json::Value root;
        ASSERT_EQ(SeedJson::ParseAnswer(c.answer, root), c.parsed);
        if (c.parsed) {
            // A missing Result falls back to false. Numbers are false at zero, and strings, arrays
            // and objects when empty, so the text "false" and the array [0] both count as true.
            EXPECT_EQ(JsonTruth::IsTrue(root.get("Result", false)), c.result);
        }
    }
}

TEST(SeedJsonTest, RequestTimeAndDescription) {
    const wxDateTime when(5, wxDateTime::Mar, 2024, 7, 8, 9, 45);
    const SeedReportBuilder::RequestTime time = SeedReportBuilder::MakeRequestTime(when, 7919);
    EXPECT_EQ(time.dateTime, "24-03-05 07:08:09.045");
    EXPECT_EQ(time.description, "4274");  // (45 + 1) * 7919 = 364274
    // The 999 milliseconds plus one give 1000, so a factor of 10 reaches 10000 and wraps to 0,
    // written without padding, while a factor of 7 stays at 7000.
    const wxDateTime zero(1, wxDateTime::Jan, 2030, 0, 0, 0, 999);
    EXPECT_EQ(SeedReportBuilder::MakeRequestTime(zero, 10).description, "0");  // 10000 mod 10000
    EXPECT_EQ(SeedReportBuilder::MakeRequestTime(zero, 7).description, "7000");
}

TEST(SeedJsonTest, BuildsEachReport) {
    // Total size and done, speed, file size and done, URL, group.
    const TransferFigures figures{1000, 500, 4096, 300, 120, "http://h/pkg/a.zip", "grp"};
    SeedReportBuilder::RequestTime time{"24-03-05 07:08:09.045", "4274"};
    const Json::Value action = SeedReportBuilder::ActionInfo("K7", figures, time);
    const std::string actionText =
        "   \"ActionInfo\" : {\n"
        "      \"ClientIP\" : \"\",\n"
        "      \"ContectGroupCode\" : \"grp\",\n"
        "      \"Description\" : \"4274\",\n"
        "      \"FileURL\" : \"http://h/pkg/a.zip\",\n"
        "      \"Key\" : \"K7\",\n"
        "      \"RequestDateTime\" : \"24-03-05 07:08:09.045\"\n"
        "   },\n";

    ClientInfo client;
    client.computerId = 160000000000000123LL;
    client.language = "ko";
    client.drive = "-";
    // FileByte is the file size, 300, not the total of 1000, and is written as a string. CDNInfo
    // joins computerId with the drive in brackets.
    EXPECT_EQ(SeedJson::WriteStyled(SeedReportBuilder::StartReport(action, 2, figures, client, "Linux 6.1 x86_64")),
              "{\n" + actionText +
                  "   \"Seed\" : {\n"
                  "      \"CDNInfo\" : \"160000000000000123 (-)\",\n"
                  "      \"FileByte\" : \"300\",\n"
                  "      \"FileName\" : \"http://h/pkg/a.zip\",\n"
                  "      \"Language\" : \"ko\",\n"
                  "      \"OSInfo\" : \"Linux 6.1 x86_64\",\n"
                  "      \"SeedStatus\" : \"2\"\n"
                  "   }\n"
                  "}\n");

    // DownloadByte is a string, so the largest 64-bit count keeps all its digits. MIN and MAX lie
    // 10 below and above the speed: 4096 gives 4086 and 4106.
    EXPECT_EQ(SeedJson::WriteStyled(SeedReportBuilder::ProgressReport(action, 18446744073709551615ULL, 4096)),
              "{\n" + actionText +
                  "   \"Seed\" : {\n"
                  "      \"BPS\" : 4096,\n"
                  "      \"DownloadByte\" : \"18446744073709551615\",\n"
                  "      \"MAX\" : 4106,\n"
                  "      \"MIN\" : 4086\n"
                  "   }\n"
                  "}\n");
    // The speed is cut to 32 bits.
    const Json::Value big = SeedReportBuilder::ProgressReport(action, 0, 0x1'0000'0005ULL);
    // 0x100000005 is 2^32 + 5, so the low 32 bits leave 5, and MIN goes to 5 - 10 = -5 instead of
    // stopping at zero.
    EXPECT_EQ(big["Seed"]["BPS"].asInt(), 5);
    EXPECT_EQ(big["Seed"]["MIN"].asInt(), -5);

    struct Case {
        int code;
        const char* seed;
    } ends[] = {
        {10, "      \"ResultCode\" : -1,\n      \"ResultMessage\" : \"\",\n      \"SeedStatus\" : \"10\"\n"},
        {20, "      \"ResultCode\" : 1,\n      \"ResultMessage\" : \"success\",\n      \"SeedStatus\" : \"20\"\n"},
        {21, "      \"ResultCode\" : 0,\n      \"ResultMessage\" : \"canceled\",\n      \"SeedStatus\" : \"21\"\n"},
        {30, "      \"ResultCode\" : -1,\n      \"ResultMessage\" : \"E_UNEXPECTED\",\n      \"SeedStatus\" : \"30\"\n"},
    };
    for (const Case& c : ends) {
        SCOPED_TRACE(c.code);
        // Codes 10 and 30 share ResultCode -1, so only the message and SeedStatus tell a pause
        // from a failure.
        EXPECT_EQ(SeedJson::WriteStyled(SeedReportBuilder::EndReport(action, c.code)),
                  "{\n" + actionText + "   \"Seed\" : {\n" + c.seed + "   }\n}\n");
    }
}

}  // namespace
