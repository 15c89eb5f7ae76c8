#include "download/http_answer_check.h"

#include <strings.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

namespace {
wxString SizeMismatch(long long served, uint64_t expected, const wxString& url) {
    return wxString::Format("Size of http accessor differs : %lld bytes served, %llu bytes expected, url : %s",
                            served, static_cast<unsigned long long>(expected), url);
}
}  // namespace

HttpAnswerCheck::ContentRange HttpAnswerCheck::ParseContentRange(const char* text) {
    ContentRange range;
    if (!text) return range;
    while (*text == ' ') ++text;
    if (strncasecmp(text, "bytes", 5) != 0) return range;
    text += 5;
    while (*text == ' ') ++text;
    char* end = nullptr;
    errno = 0;
    const long long start = std::strtoll(text, &end, 10);
    if (end == text || *end != '-' || errno != 0 || start < 0) return range;
    const char* slash = std::strchr(end, '/');
    if (!slash) return range;
    if (slash[1] != '*') {
        const char* totalText = slash + 1;
        errno = 0;
        const long long total = std::strtoll(totalText, &end, 10);
        if (end == totalText || errno != 0 || total < 0) return range;
        range.total = total;
    }
    range.start = start;
    return range;
}

HttpAnswerCheck::Result HttpAnswerCheck::Check(const Answer& answer, const Asked& asked) {
    const auto size = static_cast<long long>(asked.fileSize);
    if (answer.status > 399) return {Verdict::ErrorStatus, wxString()};
    if (answer.status == 206) {
        const ContentRange range = ParseContentRange(answer.contentRange);
        if (range.start != static_cast<long long>(asked.start)) {
            return {Verdict::Refused,
                    wxString::Format("Unexpected range of http accessor : %s, expected start %llu, url : %s",
                                     answer.contentRange ? wxString(answer.contentRange) : wxString("none"),
                                     static_cast<unsigned long long>(asked.start), asked.url)};
        }
        // The file changed on the server since it was sized: its bytes would
        // match neither version.
        if (range.total >= 0 && range.total != size)
            return {Verdict::OtherTotal, SizeMismatch(range.total, asked.fileSize, asked.url)};
        return {Verdict::Accept, wxString()};
    }
    if (answer.status == 200) {
        if (answer.contentLength >= 0 && answer.contentLength != size)
            return {Verdict::OtherTotal, SizeMismatch(answer.contentLength, asked.fileSize, asked.url)};
        if (asked.start == 0) return {Verdict::Accept, wxString()};
        if (asked.othersOnFile)
            return {Verdict::RangeIgnored, "Server ignored the range of http accessor : " + asked.url};
        return {Verdict::RestartWhole, "Fail to restart file for a whole answer of http accessor : " + asked.localPath};
    }
    return {Verdict::Refused, wxString::Format("Unexpected http status code of http accessor [%ld]", answer.status)};
}
