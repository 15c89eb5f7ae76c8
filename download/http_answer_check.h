#pragma once

#include <wx/string.h>

#include <cstdint>

// Decides, on the first block of an answer to a range request, whether its
// body may be written at the range that was asked for. Knows nothing of
// libcurl or of the thread: the answer's status and headers go in, a verdict
// and the text that explains it come out.
class HttpAnswerCheck {
public:
    // The first byte position and the total length of a "Content-Range:
    // bytes a-b/n" value. start is -1 when the value is missing or
    // unreadable; total is -1 when the server does not know it ("*").
    struct ContentRange {
        long long start = -1;
        long long total = -1;
    };
    static ContentRange ParseContentRange(const char* value);

    struct Answer {
        long status = 0;
        // The Content-Range header's value; nullptr when there is none.
        const char* contentRange = nullptr;
        // The announced length, -1 when none.
        long long contentLength = -1;
    };
    struct Asked {
        uint64_t start = 0;
        uint64_t fileSize = 0;
        // Another connection is fetching the same file.
        bool othersOnFile = false;
        wxString url;
        wxString localPath;
    };

    enum class Verdict {
        Accept,
        // The whole file came for a range while no other connection holds
        // it: the file starts again from byte 0 with this answer.
        RestartWhole,
        // The whole file came for a range while others hold the file: this
        // connection goes, the file goes on with one.
        RangeIgnored,
        // Another total than the sized one: the file changed on the server.
        OtherTotal,
        // An error status: its page never goes into the file.
        ErrorStatus,
        // Anything else that cannot be written (another range, another status).
        Refused,
    };
    struct Result {
        Verdict verdict = Verdict::Refused;
        // Why it was not accepted as asked; empty for Accept and ErrorStatus.
        wxString reason;
    };
    static Result Check(const Answer& answer, const Asked& asked);

};
