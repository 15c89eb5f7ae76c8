#include "window/desktop_presence.h"

#include <gtest/gtest.h>

namespace {

using Phase = Workflow::Phase;
using StopKind = Workflow::StopKind;
using Notice = DesktopPresence::Notice;
using Dock = DesktopPresence::Dock;

Workflow::State In(Phase phase, bool paused = false, StopKind stop = StopKind::None) {
    Workflow::State state;
    state.phase = phase;
    state.paused = paused;
    state.stop = stop;
    return state;
}

const char* NameOf(Notice notice) {
    switch (notice) {
        case Notice::None: return "none";
        case Notice::Done: return "done";
        case Notice::DownloadFailed: return "download failed";
        case Notice::ExtractionFailed: return "extraction failed";
    }
    return "?";
}

// The desktop's answer to each state the workflow moves into: whether the
// machine stays awake, whether the person away hears of the run's end, and
// what the dock icon shows.
TEST(DesktopPresence, FollowsTheWorkflowState) {
    const DesktopPresence::Figures half{50, 100};
    struct Case {
        const char* name;
        Workflow::State before;
        Workflow::State now;
        bool figures;
        bool extractionFailed;
        bool away;
        bool inhibit;
        Notice notice;
        Dock dock;
    } const cases[] = {
        {"idle stays asleep-able", In(Phase::Idle), In(Phase::Idle), false, false, true, false, Notice::None,
         Dock::Keep},
        {"preparing a resume shows its figures, no hold", In(Phase::Preparing), In(Phase::Preparing), true, false,
         true, false, Notice::None, Dock::Show},
        {"the download starts: held", In(Phase::Preparing), In(Phase::Downloading), false, false, false, true,
         Notice::None, Dock::Keep},
        {"a download's figures are shown", In(Phase::Downloading), In(Phase::Downloading), true, false, true, true,
         Notice::None, Dock::Show},
        {"paused: let go", In(Phase::Downloading), In(Phase::Downloading, true), false, false, true, false,
         Notice::None, Dock::Keep},
        {"figures while paused are still shown", In(Phase::Downloading, true), In(Phase::Downloading, true), true,
         false, true, false, Notice::None, Dock::Show},
        {"the download gives way to the extraction", In(Phase::Downloading), In(Phase::Extracting), true, false,
         true, true, Notice::None, Dock::Clear},
        {"paused when the download ended", In(Phase::Downloading, true), In(Phase::Extracting, true), false, false,
         true, false, Notice::None, Dock::Clear},
        {"the extraction's figures are shown", In(Phase::Extracting), In(Phase::Extracting), true, false, true, true,
         Notice::None, Dock::Show},
        {"finished, the person away", In(Phase::Extracting), In(Phase::Finished), false, false, true, false,
         Notice::Done, Dock::Clear},
        {"finished in front of the person", In(Phase::Extracting), In(Phase::Finished), false, false, false, false,
         Notice::None, Dock::Clear},
        {"finished with a failed extraction", In(Phase::Extracting), In(Phase::Finished), true, true, true, false,
         Notice::ExtractionFailed, Dock::Clear},
        {"finished is told once", In(Phase::Finished), In(Phase::Finished), false, false, true, false, Notice::None,
         Dock::Keep},
        {"a failure stops the download, the person away", In(Phase::Downloading),
         In(Phase::Stopping, false, StopKind::Forced), false, false, true, false, Notice::DownloadFailed,
         Dock::Keep},
        {"a failure while paused", In(Phase::Downloading, true), In(Phase::Stopping, false, StopKind::Forced), false,
         false, true, false, Notice::DownloadFailed, Dock::Keep},
        {"a failure in front of the person", In(Phase::Downloading), In(Phase::Stopping, false, StopKind::Forced),
         false, false, false, false, Notice::None, Dock::Keep},
        {"the failure is told once", In(Phase::Stopping, false, StopKind::Forced),
         In(Phase::Stopping, false, StopKind::Forced), false, false, true, false, Notice::None, Dock::Keep},
        {"a stop the person asked for is no news", In(Phase::Downloading),
         In(Phase::Stopping, false, StopKind::Keep), false, false, true, false, Notice::None, Dock::Keep},
        {"the end after a stop", In(Phase::Stopping, false, StopKind::Forced), In(Phase::Exiting), false, false,
         true, false, Notice::None, Dock::Keep},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        DesktopPresence::Moment now;
        now.state = c.now;
        if (c.figures) now.figures = half;
        now.extractionFailed = c.extractionFailed;
        now.away = c.away;
        const DesktopPresence::Decision decision = DesktopPresence::Decide(c.before, now);
        EXPECT_EQ(decision.inhibit, c.inhibit);
        EXPECT_EQ(decision.notice, c.notice) << NameOf(decision.notice) << " instead of " << NameOf(c.notice);
        EXPECT_EQ(static_cast<int>(decision.dock), static_cast<int>(c.dock));
    }
}

}  // namespace
