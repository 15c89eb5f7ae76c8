#include "config/release_check.h"

ReleaseCheck::ReleaseCheck(uint64_t minimumRelease, long long skewDays) : minimum(minimumRelease), skew(skewDays) {}

long long ReleaseCheck::DayOf(long long unixSeconds) {
    return unixSeconds >= 0 ? unixSeconds / 86400 : -((-unixSeconds + 86399) / 86400);
}

ReleaseCheck::Verdict ReleaseCheck::Check(const SignedRelease& texts, const SignedRelease& configuration,
                                          const ReleaseRecord* stored, long long today) const {
    Verdict verdict;
    verdict.release = configuration.release;
    const auto refuse = [&](Cause cause, uint64_t expected, const std::string& detail) {
        verdict.cause = cause;
        verdict.expected = expected;
        verdict.detail = detail;
        return verdict;
    };
    const std::string release = std::to_string(configuration.release);

    // A document is good through the end of its expiry day (UTC), and as
    // many days after as the clock may be behind.
    for (const SignedRelease* document : {&texts, &configuration}) {
        if (today > document->expiresDay + skew) {
            verdict.expires = document->expires;
            verdict.release = document->release;
            return refuse(Cause::Expired, 0,
                          std::string(document == &texts ? "language texts" : "configuration") + " of release " +
                              std::to_string(document->release) + " expired on " + document->expires);
        }
    }
    if (texts.release != configuration.release)
        return refuse(Cause::Mismatch, texts.release,
                      "language texts of release " + std::to_string(texts.release) + " with a configuration of release " +
                          release);
    if (configuration.release < minimum)
        return refuse(Cause::BelowMinimum, minimum,
                      "release " + release + " is below the lowest this build takes, " + std::to_string(minimum));
    if (stored && configuration.release < stored->release)
        return refuse(Cause::Rollback, stored->release,
                      "release " + release + " is below release " + std::to_string(stored->release) +
                          " accepted before");
    if (stored && configuration.release == stored->release &&
        (configuration.digest != stored->configurationDigest || texts.digest != stored->textsDigest))
        return refuse(Cause::Reused, stored->release,
                      "release " + release + " was accepted before with other bytes");
    return verdict;
}
