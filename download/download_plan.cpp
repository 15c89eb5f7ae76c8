#include "download/download_plan.h"

#include "config/resume_entry.h"
#include "core/app_services.h"
#include "log/logger.h"

#include <memory>

// Parses like strtoll in base 10: white space, one optional sign, then digits up to the first
// other character. "12ab" gives 12; hasDigits tells a written 0 from text without a number.
int64_t DownloadPlan::ParseListedSize(const wxString& text, bool* hasDigits) {
    size_t i = 0;
    while (i < text.length() && (text[i] == ' ' || text[i] == '\t' || text[i] == '\n' || text[i] == '\r' ||
                                 text[i] == '\v' || text[i] == '\f'))
        ++i;
    bool negative = false;
    if (i < text.length() && (text[i] == '+' || text[i] == '-')) {
        negative = text[i] == '-';
        ++i;
    }
    uint64_t value = 0;
    bool digits = false;
    for (; i < text.length() && text[i] >= '0' && text[i] <= '9'; ++i) {
        digits = true;
        const uint64_t digit = static_cast<uint64_t>(text[i].GetValue() - '0');
        // Saturate like strtoll instead of wrapping around.
        value = value > (static_cast<uint64_t>(INT64_MAX) - digit) / 10 ? static_cast<uint64_t>(INT64_MAX)
                                                                        : value * 10 + digit;
    }
    if (hasDigits) *hasDigits = digits;
    // value never exceeds INT64_MAX, so the negation cannot overflow.
    return negative ? -static_cast<int64_t>(value) : static_cast<int64_t>(value);
}

DownloadPlan::DownloadPlan(const std::vector<ResumeEntry>& entries, const std::vector<double>& announced) {
    for (size_t i = 0; i < entries.size() && i < announced.size(); ++i) {
        const ResumeEntry& entry = entries[i];
        uint64_t size = 0;
        if (announced[i] > 0) {
            size = static_cast<uint64_t>(announced[i]);
        } else {
            bool hasDigits = false;
            const int64_t listed = ParseListedSize(entry.hash, &hasDigits);
            if (hasDigits && listed >= 0) {
                size = static_cast<uint64_t>(listed);
            } else {
                unknown.push_back(entry.url);
                AppServices::GetLogger()->ErrorLog("Fail to get file size : " + entry.url);
            }
        }
        const uint64_t downloaded = entry.downloadedSize > 0 ? static_cast<uint64_t>(entry.downloadedSize) : 0;
        bytesToFetch += size > downloaded ? size - downloaded : 0;
        items.push_back(std::make_shared<DownloadItem>(entry.group, entry.id, entry.localPath, entry.url, size,
                                                       downloaded, entry.sha256, entry.blocks, entry.mirrors));
    }
}
