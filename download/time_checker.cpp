/*
 * Restarts its stopwatch from zero on expiry, so lateness is not carried over.
 */
#include "download/time_checker.h"

TimeChecker::TimeChecker(int intervalMillis) : interval(intervalMillis) { watch.Start(0); }

bool TimeChecker::IsElapsed() {
    if (watch.Time() < interval) return false;
    watch.Start(0);
    return true;
}
