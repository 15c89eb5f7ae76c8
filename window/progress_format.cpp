/*
 * Turns byte counts, rates and milliseconds into display text by filling placeholders in a
 * template. Sizes go through HumanReadableSize, which has no number for 0, so the callers for
 * which 0 is a real figure handle it before they get there.
 */
#include "window/progress_format.h"

#include <wx/datetime.h>
#include <wx/filename.h>
#include <wx/intl.h>

namespace {

// Largest value a time span of the remaining time may show.
constexpr uint64_t kMaxRemainingMillis = 2147483646;

}  // namespace

wxString ProgressFormat::HumanReadableSize(uint64_t bytes) {
    return wxFileName::GetHumanReadableSize(wxULongLong(bytes), wxGetTranslation("Not available"), 1,
                                            wxSIZE_CONV_TRADITIONAL);
}

wxString ProgressFormat::FormatSpeed(const wxString& rateTemplate, uint64_t bytesPerSecond) {
    wxString text = rateTemplate;
    // A rate of nothing is a rate, not a size nobody knows.
    text.Replace("#{speed}", bytesPerSecond == 0 ? wxString("0 KB") : HumanReadableSize(bytesPerSecond));
    return text;
}

wxString ProgressFormat::FormatRemainingTime(const wxString& timeTemplate, uint64_t millis) {
    // The cap is a little under 25 days; a nearly stalled transfer can compute far more than that.
    const uint64_t capped = millis > kMaxRemainingMillis ? kMaxRemainingMillis : millis;
    return wxTimeSpan::Milliseconds(wxLongLong(static_cast<wxLongLong_t>(capped))).Format(timeTemplate);
}

wxString ProgressFormat::FormatProgress(const wxString& progressTemplate, uint64_t total, uint64_t downloaded,
                                        bool downloadedIsZero) {
    wxString text = progressTemplate;
    // Without the flag a count of 0 would read as the translated "Not available"; with it, 0
    // downloaded reads "0". The total has no such flag, so an unknown total of 0 does show that
    // text.
    text.Replace("#{downloaded}", downloadedIsZero ? wxString::Format("%lld", static_cast<long long>(downloaded))
                                                    : HumanReadableSize(downloaded));
    text.Replace("#{total}", HumanReadableSize(total));
    return text;
}
