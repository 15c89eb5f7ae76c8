/*
 * Converts a speed limit between text and bytes per second, with 0 standing for no limit. Parse
 * lowers and trims the text, peels off "/s", splits the rest into digits and unit, and assigns the
 * result just before it returns true. Format goes the other way and may round, so its text does
 * not always parse back to the same number.
 */
#include "config/speed_text.h"

#include <cctype>
#include <cmath>
#include <string>

namespace {
constexpr uint64_t kKilo = 1024;
constexpr uint64_t kMega = kKilo * 1024;
constexpr uint64_t kGiga = kMega * 1024;
constexpr double kMost = static_cast<double>(kGiga) * 1024;  // 1 TB/s

std::string Lower(const wxString& text) {
    std::string narrow = text.ToStdString();
    // The cast to unsigned char matters: tolower is undefined for a negative char.
    for (char& c : narrow) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return narrow;
}

std::string Stripped(const std::string& text) {
    const size_t first = text.find_first_not_of(" \t");
    if (first == std::string::npos) return std::string();
    const size_t last = text.find_last_not_of(" \t");
    return text.substr(first, last - first + 1);
}

bool EndsWith(const std::string& text, const std::string& end) {
    return text.size() >= end.size() && text.compare(text.size() - end.size(), end.size(), end) == 0;
}
}  // namespace

bool SpeedText::Parse(const wxString& text, uint64_t& bytesPerSecond) {
    // Tested before Lower narrows the text, so the conversion has no character to lose.
    if (!text.IsAscii()) return false;
    std::string rest = Stripped(Lower(text));
    if (rest == "unlimited") {
        bytesPerSecond = 0;
        return true;
    }
    // Trimmed again because a blank may stand before the "/s": "2 mb/s" becomes "2 mb".
    if (EndsWith(rest, "/s")) rest = Stripped(rest.substr(0, rest.size() - 2));

    // The number: digits, optionally a point and more digits.
    size_t at = 0;
    std::string whole, fraction;
    while (at < rest.size() && std::isdigit(static_cast<unsigned char>(rest[at]))) whole += rest[at++];
    if (at < rest.size() && rest[at] == '.') {
        ++at;
        while (at < rest.size() && std::isdigit(static_cast<unsigned char>(rest[at]))) fraction += rest[at++];
    }
    // One side of the point is enough: ".5m" and "5." pass, a lone "." does not.
    if (whole.empty() && fraction.empty()) return false;
    // Everything after the number counts as the unit, so "1.5.2" leaves ".2" and is refused below.
    const std::string unit = Stripped(rest.substr(at));

    uint64_t scale = 0;
    if (unit.empty() || unit == "b") scale = 1;
    else if (unit == "k" || unit == "kb" || unit == "kib") scale = kKilo;
    else if (unit == "m" || unit == "mb" || unit == "mib") scale = kMega;
    else if (unit == "g" || unit == "gb" || unit == "gib") scale = kGiga;
    else return false;

    // Whole numbers of more digits than 1 TB/s has are too much anyway;
    // fraction digits past nine change nothing that is kept. Integer
    // arithmetic: the locale's decimal separator plays no part.
    if (whole.size() > 13) return false;
    if (fraction.size() > 9) fraction.resize(9);
    const bool zero = whole.find_first_not_of('0') == std::string::npos &&
                      fraction.find_first_not_of('0') == std::string::npos;
    // Zero in any unit means no limit. It has to be answered here, as the range check at the end
    // refuses values below 1.
    if (zero) {
        bytesPerSecond = 0;
        return true;
    }
    uint64_t wholePart = 0;
    for (char c : whole) wholePart = wholePart * 10 + static_cast<uint64_t>(c - '0');
    uint64_t fractionPart = 0;
    uint64_t fractionScale = 1;
    for (char c : fraction) {
        fractionPart = fractionPart * 10 + static_cast<uint64_t>(c - '0');
        fractionScale *= 10;
    }
    // For "2.25k" this is 2 * 1024 + round(25 * 1024 / 100) = 2048 + 256 = 2304. The sum is a
    // double because 13 digits times kGiga can exceed 64 bits; the range check must therefore come
    // before the cast.
    const double bytes = static_cast<double>(wholePart) * static_cast<double>(scale) +
                         std::round(static_cast<double>(fractionPart) * static_cast<double>(scale) /
                                    static_cast<double>(fractionScale));
    // "0.4" rounds to 0 and is refused here; letting it through would turn a tiny limit into no
    // limit. Exactly 1 TB/s is still accepted.
    if (bytes < 1 || bytes > kMost) return false;
    bytesPerSecond = static_cast<uint64_t>(bytes);
    return true;
}

wxString SpeedText::Format(uint64_t bytesPerSecond) {
    if (bytesPerSecond == 0) return wxString();
    struct Unit {
        uint64_t size;
        const char* name;
    };
    // Largest unit first, since the first one that fits returns. 2097152 gives "2 MB/s", while
    // 1600000 is no whole multiple and gives "1.5 MB/s".
    for (const Unit& unit : {Unit{kGiga, "GB"}, Unit{kMega, "MB"}, Unit{kKilo, "KB"}}) {
        if (bytesPerSecond < unit.size) continue;
        if (bytesPerSecond % unit.size == 0) {
            const auto whole = static_cast<unsigned long long>(bytesPerSecond / unit.size);
            return wxString::Format("%llu %s/s", whole, unit.name);
        }
        return wxString::Format("%.1f %s/s", static_cast<double>(bytesPerSecond) / static_cast<double>(unit.size),
                                unit.name);
    }
    return wxString::Format("%llu B/s", static_cast<unsigned long long>(bytesPerSecond));
}
