#pragma once

#include <wx/string.h>

#include <cstdint>

// The texts the window shows of a run's figures: sizes, the rate, the time
// left and the progress line, each from a template of the window
// description. Pure functions of their arguments.
class ProgressFormat {
public:
    // "#{speed}" replaced by the human-readable bytes per second; 0 reads
    // "0 KB" (nothing moves), never the unknown-size text.
    static wxString FormatSpeed(const wxString& rateTemplate, uint64_t bytesPerSecond);
    // The milliseconds (capped at 2147483646) as a time span in the
    // template's wxTimeSpan::Format codes.
    static wxString FormatRemainingTime(const wxString& timeTemplate, uint64_t millis);
    // "#{downloaded}" and "#{total}" replaced; downloaded shows as a plain
    // number when downloadedIsZero.
    static wxString FormatProgress(const wxString& progressTemplate, uint64_t total, uint64_t downloaded,
                                   bool downloadedIsZero);
    // 1024-based size with one decimal ("1.5 KB"), "Not available" for 0.
    static wxString HumanReadableSize(uint64_t bytes);
};
