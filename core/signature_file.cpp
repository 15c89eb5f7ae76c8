/*
 * Turns the short text beside a signed document into a SignatureFile and back, and builds the
 * bytes its signature is made over. Parse fills the fields and uses DayNumber to refuse impossible
 * dates. Text and SignedBytes write those parsed fields out afresh, so the spacing and line ends
 * of the text that was read have no effect on the signed bytes.
 */
#include "core/signature_file.h"

#include <vector>

namespace {
const char kFirstLine[] = "brambleton signed document";

// Carriage return counts as blank, which is what lets CR LF files parse. Once a first non-blank is
// found a last one exists too, so the length cannot go wrong.
std::string Trim(const std::string& text) {
    const char* blank = " \t\r\n";
    const size_t first = text.find_first_not_of(blank);
    if (first == std::string::npos) return std::string();
    return text.substr(first, text.find_last_not_of(blank) - first + 1);
}

// Empty text is refused too, so std::stoi and std::stoull do not throw for want of digits.
bool Digits(const std::string& text) {
    return !text.empty() && text.find_first_not_of("0123456789") == std::string::npos;
}

// Days from 1970-01-01 to a proleptic Gregorian date (H. Hinnant's
// days_from_civil).
long long DaysFromCivil(long long y, unsigned m, unsigned d) {
    // Years are counted from March, which puts the leap day last. 2027-01-31 gives year 2026, era
    // 5, yoe 26, doy 336, doe 9832 and so day 20849.
    y -= m <= 2;
    const long long era = (y >= 0 ? y : y - 399) / 400;
    const unsigned yoe = static_cast<unsigned>(y - era * 400);
    const unsigned doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
    const unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
    return era * 146097 + static_cast<long long>(doe) - 719468;
}
}  // namespace

bool SignatureFile::DayNumber(const std::string& date, long long& day) {
    if (date.size() != 10 || date[4] != '-' || date[7] != '-') return false;
    const std::string y = date.substr(0, 4), m = date.substr(5, 2), d = date.substr(8, 2);
    if (!Digits(y) || !Digits(m) || !Digits(d)) return false;
    const int year = std::stoi(y), month = std::stoi(m), dayOfMonth = std::stoi(d);
    static const int kDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    if (month < 1 || month > 12 || dayOfMonth < 1) return false;
    const bool leap = (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
    // 2028-02-29 passes and 2027-02-29 does not; on refusal the caller's day is left as it was.
    if (dayOfMonth > kDays[month - 1] + (month == 2 && leap ? 1 : 0)) return false;
    day = DaysFromCivil(year, static_cast<unsigned>(month), static_cast<unsigned>(dayOfMonth));
    return true;
}

std::string SignatureFile::Parse(const std::string& text, SignatureFile& out) {
    out = SignatureFile();
    bool haveRelease = false, haveExpires = false, haveSignature = false;
    size_t start = 0;
    // With <= the last line is read even without a line end; start then becomes size + 1 and the
    // loop stops.
    while (start <= text.size()) {
        size_t end = text.find('\n', start);
        if (end == std::string::npos) end = text.size();
        const std::string line = Trim(text.substr(start, end - start));
        start = end + 1;
        if (line.empty()) continue;
        const size_t colon = line.find(':');
        if (colon == std::string::npos) return "a line without a name: \"" + line.substr(0, 40) + "\"";
        const std::string name = Trim(line.substr(0, colon));
        const std::string value = Trim(line.substr(colon + 1));
        // The pointer picks the flag of the named line, so one test refuses unknown names and
        // another refuses repeats.
        bool* seen = name == "release" ? &haveRelease
                     : name == "expires" ? &haveExpires
                     : name == "signature" ? &haveSignature
                                           : nullptr;
        if (!seen) return "an unknown line \"" + name.substr(0, 40) + "\"";
        if (*seen) return "two " + name + " lines";
        *seen = true;
        if (name == "release") {
            // Eighteen digits stay below 2^64, so stoull cannot overflow.
            if (!Digits(value) || value.size() > kMaxReleaseDigits)
                return "the release is not a number: \"" + value.substr(0, 40) + "\"";
            out.release = std::stoull(value);
        } else if (name == "expires") {
            long long day = 0;
            if (!DayNumber(value, day)) return "the expiry is not a date YYYY-MM-DD: \"" + value.substr(0, 40) + "\"";
            out.expires = value;
        } else {
            out.signature = value;
        }
    }
    if (!haveRelease) return "no release line";
    if (!haveExpires) return "no expires line";
    if (!haveSignature) return "no signature line";
    return std::string();
}

std::string SignatureFile::Text() const {
    return "release: " + std::to_string(release) + "\nexpires: " + expires + "\nsignature: " + signature + "\n";
}

std::string SignatureFile::SignedBytes(const char* document, size_t size) const {
    // The release is written from its number: a file saying 012 is signed as 12.
    std::string bytes = std::string(kFirstLine) + "\nrelease: " + std::to_string(release) + "\nexpires: " + expires +
                        "\n\n";
    bytes.append(document, size);
    return bytes;
}
