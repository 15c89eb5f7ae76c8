// HttpAnswerCheck: answers to range requests and the verdicts they get,
// malformed Content-Range values included.

#include "download/http_answer_check.h"

#include <gtest/gtest.h>

namespace {

using Check = HttpAnswerCheck;
using Verdict = HttpAnswerCheck::Verdict;

TEST(HttpAnswerCheckTest, ParsesContentRangeValues) {
    struct Case {
        const char* name;
        // Null stands for an answer that came without the header.
        const char* value;
        long long start;
        long long total;
    } cases[] = {
        {"plain", "bytes 0-99/100", 0, 100},
        {"middle", "bytes 1048576-2097151/4194304", 1048576, 4194304},
        {"unknown total", "bytes 5-9/*", 5, -1},
        {"spaces and case", "  BYTES   7-8/9", 7, 9},
        {"missing", nullptr, -1, -1},
        {"empty", "", -1, -1},
        {"other unit", "items 0-9/10", -1, -1},
        {"no start", "bytes -9/10", -1, -1},
        {"negative start", "bytes --5-9/10", -1, -1},
        {"no dash", "bytes 0/10", -1, -1},
        {"no slash", "bytes 0-9", -1, -1},
        {"unreadable total", "bytes 0-9/ten", -1, -1},
        {"negative total", "bytes 0-9/-10", -1, -1},
        {"start overflows", "bytes 99999999999999999999-9/10", -1, -1},
        {"total overflows", "bytes 0-9/99999999999999999999", -1, -1},
        {"unsatisfied", "bytes */100", -1, -1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const Check::ContentRange range = Check::ParseContentRange(c.value);
        EXPECT_EQ(range.start, c.start);
        EXPECT_EQ(range.total, c.total);
    }
}

// Every row is judged against a file of 1000 bytes. A 206 must begin at the asked start and, if it
// names a total, name 1000: "bytes 100-999/2000" begins at the asked 100 and still gives
// OtherTotal.
TEST(HttpAnswerCheckTest, JudgesAnswersAgainstTheAskedRange) {
    const wxString url = "http://127.0.0.1/f.bin";
    struct Case {
        const char* name;
        // The status outranks the header: the 404 row carries a well-formed range and still gives
        // ErrorStatus.
        long status;
        const char* contentRange;
        // -1 means the length is unknown. For a 200 this is the size of the whole file, so 1200
        // against 1000 is OtherTotal; for a 206 it covers the part only, 900 bytes for 100-999.
        long long contentLength;
        uint64_t start;
        // Settles what a 200 to a request from 100 leads to: RestartWhole when nothing else works
        // on the file, RangeIgnored when something does.
        bool othersOnFile;
        Verdict verdict;
        // A part of the expected reason, which may stand anywhere in it; "[302]" pins just the
        // code.
        const char* reasonHas;
    } cases[] = {
        {"range as asked", 206, "bytes 100-999/1000", 900, 100, true, Verdict::Accept, ""},
        {"range of unknown total", 206, "bytes 100-999/*", -1, 100, false, Verdict::Accept, ""},
        {"range elsewhere", 206, "bytes 0-999/1000", 1000, 100, true, Verdict::Refused,
         "Unexpected range of http accessor : bytes 0-999/1000, expected start 100"},
        {"range without header", 206, nullptr, 900, 100, false, Verdict::Refused,
         "Unexpected range of http accessor : none"},
        {"malformed header", 206, "bytes 100-/x", 900, 100, false, Verdict::Refused, "Unexpected range"},
        {"range of another total", 206, "bytes 100-999/2000", 900, 100, false, Verdict::OtherTotal,
         "2000 bytes served, 1000 bytes expected"},
        {"whole file from 0", 200, nullptr, 1000, 0, false, Verdict::Accept, ""},
        {"whole file of unknown length", 200, nullptr, -1, 0, false, Verdict::Accept, ""},
        {"whole file of another length", 200, nullptr, 1200, 0, false, Verdict::OtherTotal,
         "1200 bytes served, 1000 bytes expected"},
        {"range ignored, alone", 200, nullptr, 1000, 100, false, Verdict::RestartWhole, "Fail to restart file"},
        {"range ignored, others on it", 200, nullptr, 1000, 100, true, Verdict::RangeIgnored,
         "Server ignored the range of http accessor : http://127.0.0.1/f.bin"},
        {"error status", 503, nullptr, 10, 100, true, Verdict::ErrorStatus, ""},
        {"not found", 404, "bytes 100-999/1000", 10, 0, false, Verdict::ErrorStatus, ""},
        {"other status", 204, nullptr, 0, 0, false, Verdict::Refused,
         "Unexpected http status code of http accessor [204]"},
        {"redirect left unfollowed", 302, nullptr, 0, 0, false, Verdict::Refused, "[302]"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Check::Answer answer;
        answer.status = c.status;
        answer.contentRange = c.contentRange;
        answer.contentLength = c.contentLength;
        Check::Asked asked;
        asked.start = c.start;
        asked.fileSize = 1000;
        asked.othersOnFile = c.othersOnFile;
        asked.url = url;
        asked.localPath = "/tmp/f.bin";
        const Check::Result result = Check::Check(answer, asked);
        // Compared as ints, so a failure prints both verdicts as numbers.
        EXPECT_EQ(static_cast<int>(result.verdict), static_cast<int>(c.verdict));
        EXPECT_NE(result.reason.Find(c.reasonHas), wxNOT_FOUND) << result.reason;
    }
}

}  // namespace
