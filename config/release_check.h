#pragma once

#include "config/release_record.h"
#include "core/signed_release.h"

#include <cstdint>
#include <string>

// Whether a signed pair of documents (language texts and configuration) may
// be used, against what this configuration accepted before and what the
// build demands. Signatures bind bytes, not time; this rule adds time:
// nothing older than before (rollback), nothing past its expiry (freeze),
// no pair of different releases (mix-and-match), no second signing of a
// release already used with other bytes.
class ReleaseCheck {
public:
    enum class Cause {
        Accepted,
        Expired,       // a document is past its expiry day plus the allowance
        Mismatch,      // the two documents carry different releases
        BelowMinimum,  // the release is lower than the build's minimum
        Rollback,      // lower than the release accepted before
        Reused,        // the release accepted before, with other bytes
    };
    struct Verdict {
        Cause cause = Cause::Accepted;
        // For the texts: the release offered, the one expected (the
        // minimum, the stored one, or the texts' release on a mismatch) and
        // the expiry day that passed.
        uint64_t release = 0;
        uint64_t expected = 0;
        std::string expires;
        // English, for the log.
        std::string detail;
    };

    // A clock that runs behind the publisher's by up to this many days
    // still takes documents on their last day.
    static constexpr long long kClockSkewDays = 1;

    ReleaseCheck(uint64_t minimumRelease, long long skewDays = kClockSkewDays);

    // today: the day number (days since 1970-01-01, UTC) of the clock.
    // stored: the record of the last accepted pair, or null on a first start.
    Verdict Check(const SignedRelease& texts, const SignedRelease& configuration, const ReleaseRecord* stored,
                  long long today) const;

    // The day number of a time in seconds since 1970-01-01 UTC.
    static long long DayOf(long long unixSeconds);

private:
    uint64_t minimum;
    long long skew;
};
