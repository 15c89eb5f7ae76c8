#pragma once

#include <wx/stopwatch.h>

// Interval timer: answers true at most once per interval (progress throttle,
// seed report spacing). Belongs to one thread.
class TimeChecker {
public:
    explicit TimeChecker(int intervalMillis);

    // True when the interval has passed since construction or the last true
    // answer; a true answer restarts the interval.
    bool IsElapsed();
    int GetInterval() const { return interval; }

private:
    int interval;
    wxStopWatch watch;
};
