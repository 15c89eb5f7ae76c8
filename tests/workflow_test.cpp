// The download workflow as a table: every transition that changes something
// is listed with the state it leads to and the action it answers; every
// other (phase, paused, asking, event) leaves the state alone and does
// nothing. Then the paths that went wrong before, as event sequences.

#include "window/workflow.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using Phase = Workflow::Phase;
using Event = Workflow::Event;
using Action = Workflow::Action;
using StopKind = Workflow::StopKind;
using State = Workflow::State;

enum Flag { kPaused = 1, kAsking = 2, kWaiting = 4, kResuming = 8, kDownloaded = 16 };

State S(Phase phase, int flags = 0, StopKind stop = StopKind::None) {
    State state;
    state.phase = phase;
    state.paused = flags & kPaused;
    state.asking = flags & kAsking;
    state.waiting = flags & kWaiting;
    state.resuming = flags & kResuming;
    state.downloaded = flags & kDownloaded;
    state.stop = stop;
    return state;
}

std::string Describe(const State& s) {
    std::string text = Workflow::Name(s.phase);
    if (s.paused) text += " paused";
    if (s.asking) text += " asking";
    if (s.waiting) text += " waiting";
    if (s.resuming) text += " resuming";
    if (s.downloaded) text += " downloaded";
    if (s.stop != StopKind::None) text += " stop=" + std::to_string(static_cast<int>(s.stop));
    return text;
}

// One expected transition: Next(before, event) must return after as the new state and action as
// the answer. The rows are filled by position, so the order of these members must match the rows
// in Table().
struct Row {
    State before;
    Event event;
    State after;
    Action action;
};

const std::vector<Row>& Table() {
    static const std::vector<Row> rows = {
        // Idle
        {S(Phase::Idle), Event::StartPressed, S(Phase::Preparing), Action::PrepareItems},
        {S(Phase::Idle, kWaiting), Event::StartPressed, S(Phase::Downloading), Action::StartDownload},
        {S(Phase::Idle, kWaiting), Event::ResumePressed, S(Phase::Downloading), Action::StartDownload},
        {S(Phase::Idle), Event::CloseButton, S(Phase::Exiting), Action::EndQuit},
        {S(Phase::Idle), Event::CloseRequest, S(Phase::Exiting), Action::EndQuit},
        {S(Phase::Idle, kWaiting), Event::CloseButton, S(Phase::Exiting), Action::EndQuit},
        {S(Phase::Idle, kWaiting), Event::CloseRequest, S(Phase::Exiting), Action::EndQuit},
        // After a failed extraction the archives are on disk: resume (or
        // download) extracts them again.
        {S(Phase::Idle, kWaiting | kDownloaded), Event::StartPressed, S(Phase::Extracting), Action::StartExtraction},
        {S(Phase::Idle, kWaiting | kDownloaded), Event::ResumePressed, S(Phase::Extracting),
         Action::StartExtraction},
        {S(Phase::Idle, kWaiting | kDownloaded), Event::CloseButton, S(Phase::Exiting),
         Action::EndQuit},
        {S(Phase::Idle, kWaiting | kDownloaded), Event::CloseRequest, S(Phase::Exiting),
         Action::EndQuit},
        // Preparing
        {S(Phase::Preparing), Event::SizesKnown, S(Phase::Downloading), Action::StartDownload},
        {S(Phase::Preparing, kResuming), Event::SizesKnown, S(Phase::Idle, kWaiting), Action::None},
        {S(Phase::Preparing), Event::SizesFailed, S(Phase::Exiting), Action::EndQuit},
        {S(Phase::Preparing), Event::StartFailed, S(Phase::Idle), Action::None},
        {S(Phase::Preparing, kResuming), Event::StartFailed, S(Phase::Idle), Action::None},
        {S(Phase::Preparing), Event::CloseButton, S(Phase::Stopping, 0, StopKind::Quit), Action::StopWorkers},
        {S(Phase::Preparing), Event::CloseRequest, S(Phase::Stopping, 0, StopKind::Quit), Action::StopWorkers},
        {S(Phase::Preparing, kResuming), Event::SizesFailed, S(Phase::Exiting), Action::EndQuit},
        // Short of room: the window stays, for room made or another folder,
        // a recorded download's too.
        {S(Phase::Preparing), Event::NoRoom, S(Phase::Idle), Action::None},
        {S(Phase::Preparing, kResuming), Event::NoRoom, S(Phase::Idle), Action::None},
        {S(Phase::Preparing, kResuming), Event::CloseButton, S(Phase::Stopping, 0, StopKind::Quit),
         Action::StopWorkers},
        {S(Phase::Preparing, kResuming), Event::CloseRequest, S(Phase::Stopping, 0, StopKind::Quit),
         Action::StopWorkers},
        // Downloading
        {S(Phase::Downloading), Event::PausePressed, S(Phase::Downloading, kPaused), Action::PauseWorkers},
        {S(Phase::Downloading, kPaused), Event::ResumePressed, S(Phase::Downloading), Action::ResumeWorkers},
        {S(Phase::Downloading), Event::CloseButton, S(Phase::Downloading, kAsking), Action::AskStop},
        {S(Phase::Downloading, kPaused), Event::CloseButton, S(Phase::Downloading, kPaused | kAsking),
         Action::AskStop},
        {S(Phase::Downloading), Event::CloseRequest, S(Phase::Downloading, kAsking), Action::AskStop},
        {S(Phase::Downloading, kPaused), Event::CloseRequest, S(Phase::Downloading, kPaused | kAsking),
         Action::AskStop},
        {S(Phase::Downloading), Event::DownloadFailed, S(Phase::Stopping, 0, StopKind::Forced), Action::FailAndStop},
        {S(Phase::Downloading, kPaused), Event::DownloadFailed, S(Phase::Stopping, kPaused, StopKind::Forced),
         Action::FailAndStop},
        {S(Phase::Downloading), Event::DownloadDone, S(Phase::Extracting), Action::StartExtraction},
        {S(Phase::Downloading, kPaused), Event::DownloadDone, S(Phase::Extracting, kPaused), Action::StartExtraction},
        {S(Phase::Downloading), Event::StartFailed, S(Phase::Idle, kWaiting), Action::None},
        {S(Phase::Downloading, kPaused), Event::StartFailed, S(Phase::Idle, kWaiting), Action::None},
        // Downloading, the stop question open
        {S(Phase::Downloading, kAsking), Event::AnswerKeep, S(Phase::Stopping, 0, StopKind::Keep), Action::StopWorkers},
        {S(Phase::Downloading, kAsking), Event::AnswerDiscard, S(Phase::Stopping, 0, StopKind::Discard),
         Action::StopWorkers},
        {S(Phase::Downloading, kAsking), Event::AnswerCancel, S(Phase::Downloading), Action::ResumeWorkers},
        {S(Phase::Downloading, kPaused | kAsking), Event::AnswerKeep, S(Phase::Stopping, kPaused, StopKind::Keep),
         Action::StopWorkers},
        {S(Phase::Downloading, kPaused | kAsking), Event::AnswerDiscard,
         S(Phase::Stopping, kPaused, StopKind::Discard), Action::StopWorkers},
        {S(Phase::Downloading, kPaused | kAsking), Event::AnswerCancel, S(Phase::Downloading, kPaused), Action::None},
        {S(Phase::Downloading, kAsking), Event::DownloadDone, S(Phase::Downloading, kAsking), Action::Defer},
        {S(Phase::Downloading, kAsking), Event::DownloadFailed, S(Phase::Downloading, kAsking), Action::Defer},
        {S(Phase::Downloading, kAsking), Event::ExtractionDone, S(Phase::Downloading, kAsking), Action::Defer},
        {S(Phase::Downloading, kPaused | kAsking), Event::DownloadDone, S(Phase::Downloading, kPaused | kAsking),
         Action::Defer},
        {S(Phase::Downloading, kPaused | kAsking), Event::DownloadFailed, S(Phase::Downloading, kPaused | kAsking),
         Action::Defer},
        {S(Phase::Downloading, kPaused | kAsking), Event::ExtractionDone, S(Phase::Downloading, kPaused | kAsking),
         Action::Defer},
        // Extracting
        {S(Phase::Extracting), Event::PausePressed, S(Phase::Extracting, kPaused), Action::PauseWorkers},
        {S(Phase::Extracting, kPaused), Event::ResumePressed, S(Phase::Extracting), Action::ResumeWorkers},
        {S(Phase::Extracting), Event::CloseButton, S(Phase::Extracting, kAsking), Action::AskStop},
        {S(Phase::Extracting, kPaused), Event::CloseButton, S(Phase::Extracting, kPaused | kAsking), Action::AskStop},
        // A close request of the desktop during extraction ends without a
        // question, paused or not: the download is complete.
        {S(Phase::Extracting), Event::CloseRequest, S(Phase::Stopping, 0, StopKind::Done), Action::StopWorkers},
        {S(Phase::Extracting, kPaused), Event::CloseRequest, S(Phase::Stopping, kPaused, StopKind::Done),
         Action::StopWorkers},
        {S(Phase::Extracting), Event::ExtractionDone, S(Phase::Finished), Action::RunTargets},
        {S(Phase::Extracting, kPaused), Event::ExtractionDone, S(Phase::Finished), Action::RunTargets},
        // A failed extraction leaves the window waiting to try it again.
        {S(Phase::Extracting), Event::ExtractionFailed, S(Phase::Idle, kWaiting | kDownloaded),
         Action::TellExtractionFailed},
        {S(Phase::Extracting, kPaused), Event::ExtractionFailed, S(Phase::Idle, kWaiting | kDownloaded),
         Action::TellExtractionFailed},
        // ... or, when it removed a damaged archive, to download it again.
        {S(Phase::Extracting), Event::ArchiveDamaged, S(Phase::Idle), Action::TellExtractionFailed},
        {S(Phase::Extracting, kPaused), Event::ArchiveDamaged, S(Phase::Idle), Action::TellExtractionFailed},
        {S(Phase::Extracting, kAsking), Event::ArchiveDamaged, S(Phase::Extracting, kAsking), Action::Defer},
        {S(Phase::Downloading, kAsking), Event::ArchiveDamaged, S(Phase::Downloading, kAsking), Action::Defer},
        {S(Phase::Extracting, kPaused | kAsking), Event::ArchiveDamaged, S(Phase::Extracting, kPaused | kAsking),
         Action::Defer},
        {S(Phase::Downloading, kPaused | kAsking), Event::ArchiveDamaged, S(Phase::Downloading, kPaused | kAsking),
         Action::Defer},
        {S(Phase::Extracting), Event::StartFailed, S(Phase::Idle, kWaiting | kDownloaded), Action::None},
        {S(Phase::Extracting, kPaused), Event::StartFailed, S(Phase::Idle, kWaiting | kDownloaded), Action::None},
        {S(Phase::Extracting, kAsking), Event::ExtractionFailed, S(Phase::Extracting, kAsking), Action::Defer},
        {S(Phase::Extracting, kPaused | kAsking), Event::ExtractionFailed, S(Phase::Extracting, kPaused | kAsking),
         Action::Defer},
        {S(Phase::Downloading, kAsking), Event::ExtractionFailed, S(Phase::Downloading, kAsking), Action::Defer},
        {S(Phase::Downloading, kPaused | kAsking), Event::ExtractionFailed,
         S(Phase::Downloading, kPaused | kAsking), Action::Defer},
        {S(Phase::Extracting, kAsking), Event::AnswerKeep, S(Phase::Stopping, 0, StopKind::Keep), Action::StopWorkers},
        {S(Phase::Extracting, kAsking), Event::AnswerDiscard, S(Phase::Stopping, 0, StopKind::Discard),
         Action::StopWorkers},
        {S(Phase::Extracting, kAsking), Event::AnswerCancel, S(Phase::Extracting), Action::ResumeWorkers},
        {S(Phase::Extracting, kPaused | kAsking), Event::AnswerKeep, S(Phase::Stopping, kPaused, StopKind::Keep),
         Action::StopWorkers},
        {S(Phase::Extracting, kPaused | kAsking), Event::AnswerDiscard, S(Phase::Stopping, kPaused, StopKind::Discard),
         Action::StopWorkers},
        {S(Phase::Extracting, kPaused | kAsking), Event::AnswerCancel, S(Phase::Extracting, kPaused), Action::None},
        {S(Phase::Extracting, kAsking), Event::DownloadDone, S(Phase::Extracting, kAsking), Action::Defer},
        {S(Phase::Extracting, kAsking), Event::DownloadFailed, S(Phase::Extracting, kAsking), Action::Defer},
        {S(Phase::Extracting, kAsking), Event::ExtractionDone, S(Phase::Extracting, kAsking), Action::Defer},
        {S(Phase::Extracting, kPaused | kAsking), Event::DownloadDone, S(Phase::Extracting, kPaused | kAsking),
         Action::Defer},
        {S(Phase::Extracting, kPaused | kAsking), Event::DownloadFailed, S(Phase::Extracting, kPaused | kAsking),
         Action::Defer},
        {S(Phase::Extracting, kPaused | kAsking), Event::ExtractionDone, S(Phase::Extracting, kPaused | kAsking),
         Action::Defer},
        // Finished: the window closes itself after starting the targets.
        {S(Phase::Finished), Event::CloseRequest, S(Phase::Exiting), Action::EndDone},
        // Stopping: the end follows the kind of stop once the workers ended.
        {S(Phase::Stopping, 0, StopKind::Quit), Event::WorkersEnded, S(Phase::Exiting, 0, StopKind::Quit),
         Action::EndQuit},
        {S(Phase::Stopping, 0, StopKind::Keep), Event::WorkersEnded, S(Phase::Exiting, 0, StopKind::Keep),
         Action::EndKeep},
        {S(Phase::Stopping, 0, StopKind::Discard), Event::WorkersEnded, S(Phase::Exiting, 0, StopKind::Discard),
         Action::EndDiscard},
        // A failure: the window stays, the record kept, resume tries again.
        {S(Phase::Stopping, 0, StopKind::Forced), Event::WorkersEnded, S(Phase::Idle, kWaiting),
         Action::KeepForRetry},
        {S(Phase::Stopping, kPaused, StopKind::Forced), Event::WorkersEnded, S(Phase::Idle, kWaiting),
         Action::KeepForRetry},
        {S(Phase::Stopping, 0, StopKind::Done), Event::WorkersEnded, S(Phase::Exiting, 0, StopKind::Done),
         Action::EndDone},
        {S(Phase::Stopping), Event::WorkersEnded, S(Phase::Exiting), Action::EndQuit},
    };
    return rows;
}

const std::vector<Event>& AllEvents() {
    static const std::vector<Event> events = {
        Event::StartPressed,   Event::SizesKnown,   Event::SizesFailed,    Event::PausePressed,  Event::ResumePressed,
        Event::CloseButton,    Event::CloseRequest, Event::AnswerKeep,     Event::AnswerDiscard, Event::AnswerCancel,
        Event::DownloadFailed, Event::DownloadDone, Event::ExtractionDone, Event::WorkersEnded,  Event::StartFailed,
        Event::NoRoom,         Event::ExtractionFailed, Event::ArchiveDamaged,
    };
    return events;
}

// Gives each row to the static Next with its own starting state, so rows do not depend on their
// order or on each other. This is also the test that reaches the Stopping rows with a stop kind,
// since the sweep builds its states without one.
TEST(Workflow, EveryListedTransition) {
    for (const Row& row : Table()) {
        // Adds the state and event to any failure inside the loop body. Without it a failure would
        // point at the same source line for each row and not tell which one broke.
        SCOPED_TRACE(Describe(row.before) + " + " + Workflow::Name(row.event));
        const Workflow::Step step = Workflow::Next(row.before, row.event);
        // The state is compared twice on purpose. The text comparison prints both states readably
        // when they differ, and the comparison with == also catches a field that Describe does not
        // write.
        EXPECT_EQ(Describe(step.next), Describe(row.after));
        EXPECT_TRUE(step.next == row.after);
        // Compares the characters of the names, not the addresses of the strings, and shows the
        // names of both actions on failure.
        EXPECT_STREQ(Workflow::Name(step.action), Workflow::Name(row.action));
    }
}

// Everything the table does not list changes nothing: no second pause, no
// resume of what is not paused, nothing while the question is open but its
// answers and the completions it holds back, nothing once stopping.
TEST(Workflow, EveryOtherPairLeavesTheStateAlone) {
    const Phase phases[] = {Phase::Idle,     Phase::Preparing, Phase::Downloading, Phase::Extracting,
                            Phase::Finished, Phase::Stopping,  Phase::Exiting};
    int checked = 0;
    for (Phase phase : phases) {
        for (int flags : {0, int(kPaused), int(kAsking), kPaused | kAsking, int(kWaiting), int(kResuming),
                          kWaiting | kDownloaded}) {
            const bool working = phase == Phase::Downloading || phase == Phase::Extracting;
            // Only a running job is paused or asks (a stop keeps the flag
            // but that is listed above with its kinds).
            if ((flags & (kAsking | kPaused)) && !working) continue;
            if ((flags & (kWaiting | kDownloaded)) && phase != Phase::Idle) continue;
            if ((flags & kResuming) && phase != Phase::Preparing) continue;
            const State before = S(phase, flags);
            for (Event event : AllEvents()) {
                const Row* listed = nullptr;
                for (const Row& row : Table())
                    if (row.before == before && row.event == event) listed = &row;
                SCOPED_TRACE(Describe(before) + " + " + Workflow::Name(event));
                const Workflow::Step step = Workflow::Next(before, event);
                if (listed) {
                    EXPECT_TRUE(step.next == listed->after) << Describe(step.next);
                    EXPECT_EQ(step.action, listed->action) << Workflow::Name(step.action);
                } else {
                    EXPECT_TRUE(step.next == before) << Describe(step.next);
                    EXPECT_EQ(step.action, Action::None) << Workflow::Name(step.action);
                }
                ++checked;
            }
        }
    }
    EXPECT_GT(checked, 200);
}

// A sequence of events from one starting state. actions[i] is the answer expected to events[i], so
// both lists must have the same length, and end is the state after the last event. The states in
// between are not compared, only their effect on later answers.
struct Path {
    const char* name;
    State start;
    std::vector<Event> events;
    std::vector<Action> actions;
    State end;
};

// The paths that once went wrong, played as the window plays them.
TEST(Workflow, PathsThatOnceWentWrong) {
    const Path paths[] = {
        // Pause and resume during extraction, then the desktop's close:
        // no stop question and no record of a finished download.
        {"pause-resume during extraction, then close request",
         S(Phase::Extracting),
         {Event::PausePressed, Event::ResumePressed, Event::CloseRequest, Event::WorkersEnded},
         {Action::PauseWorkers, Action::ResumeWorkers, Action::StopWorkers, Action::EndDone},
         S(Phase::Exiting, 0, StopKind::Done)},
        {"pause during extraction, then close request",
         S(Phase::Extracting),
         {Event::PausePressed, Event::CloseRequest, Event::WorkersEnded},
         {Action::PauseWorkers, Action::StopWorkers, Action::EndDone},
         S(Phase::Exiting, kPaused, StopKind::Done)},
        // Pause and resume while downloading, then close: the question holds
        // the transfer (AskStop), and the completion that was already queued
        // waits for the answer; Cancel lets it through.
        {"pause-resume while downloading, close, completion, cancel",
         S(Phase::Downloading),
         {Event::PausePressed, Event::ResumePressed, Event::CloseButton, Event::DownloadDone, Event::AnswerCancel,
          Event::DownloadDone},
         {Action::PauseWorkers, Action::ResumeWorkers, Action::AskStop, Action::Defer, Action::ResumeWorkers,
          Action::StartExtraction},
         S(Phase::Extracting)},
        // A second close while the question is open does nothing; the
        // answer decides.
        {"close during the stop question",
         S(Phase::Downloading),
         {Event::CloseButton, Event::CloseButton, Event::CloseRequest, Event::AnswerKeep, Event::CloseButton,
          Event::WorkersEnded},
         {Action::AskStop, Action::None, Action::None, Action::StopWorkers, Action::None, Action::EndKeep},
         S(Phase::Exiting, 0, StopKind::Keep)},
        // A failure while the question is open waits; Discard then wins.
        {"failure behind the question, then discard",
         S(Phase::Downloading, kPaused),
         {Event::CloseButton, Event::DownloadFailed, Event::AnswerDiscard, Event::DownloadFailed,
          Event::WorkersEnded},
         {Action::AskStop, Action::Defer, Action::StopWorkers, Action::None, Action::EndDiscard},
         S(Phase::Exiting, kPaused, StopKind::Discard)},
        // A resume record at start: prepared, then waiting for Resume.
        {"resume at start",
         S(Phase::Preparing, kResuming),
         {Event::StartPressed, Event::SizesKnown, Event::StartPressed},
         {Action::None, Action::None, Action::StartDownload},
         S(Phase::Downloading)},
        // A failed download stays in the window; resume tries again and
        // the run ends as any other.
        {"failure, then try again",
         S(Phase::Downloading),
         {Event::DownloadFailed, Event::PausePressed, Event::WorkersEnded, Event::ResumePressed,
          Event::DownloadDone, Event::ExtractionDone},
         {Action::FailAndStop, Action::None, Action::KeepForRetry, Action::StartDownload, Action::StartExtraction,
          Action::RunTargets},
         S(Phase::Finished)},
        // A failed extraction, twice, then done: the download is not repeated.
        {"extraction fails, then is tried again",
         S(Phase::Extracting),
         {Event::ExtractionFailed, Event::ResumePressed, Event::ExtractionFailed, Event::StartPressed,
          Event::ExtractionDone},
         {Action::TellExtractionFailed, Action::StartExtraction, Action::TellExtractionFailed,
          Action::StartExtraction, Action::RunTargets},
         S(Phase::Finished)},
        // A worker that cannot start leaves a window the person can use.
        {"download cannot start, then resume",
         S(Phase::Preparing),
         {Event::SizesKnown, Event::StartFailed, Event::ResumePressed},
         {Action::StartDownload, Action::None, Action::StartDownload},
         S(Phase::Downloading)},
    };
    for (const Path& path : paths) {
        SCOPED_TRACE(path.name);
        ASSERT_EQ(path.events.size(), path.actions.size());
        State state = path.start;
        for (size_t i = 0; i < path.events.size(); ++i) {
            const Workflow::Step step = Workflow::Next(state, path.events[i]);
            EXPECT_EQ(step.action, path.actions[i])
                << "step " << i << " (" << Workflow::Name(path.events[i]) << "): " << Workflow::Name(step.action);
            state = step.next;
        }
        EXPECT_EQ(Describe(state), Describe(path.end));
    }
}

// Covers the object that holds a state, where the other tests call the static Next. It is one
// continuous walk, so each line depends on those before it: a Handle that returned the right
// action without storing the new state would fail at the next step.
TEST(Workflow, HandleKeepsTheStateAndBeginResumePrepares) {
    Workflow workflow;
    EXPECT_EQ(workflow.GetPhase(), Phase::Idle);
    workflow.BeginResume();
    EXPECT_EQ(workflow.GetPhase(), Phase::Preparing);
    // Shows that BeginResume also set the resuming mark. From a plain Preparing the same event
    // would answer StartDownload; here it answers None and goes back to Idle, waiting for the
    // person.
    EXPECT_EQ(workflow.Handle(Event::SizesKnown), Action::None);
    EXPECT_TRUE(workflow.IsWaiting());
    EXPECT_EQ(workflow.Handle(Event::ResumePressed), Action::StartDownload);
    EXPECT_EQ(workflow.Handle(Event::PausePressed), Action::PauseWorkers);
    EXPECT_TRUE(workflow.IsPaused());
    // The job is paused at this point, and closing must still ask; the paused mark does not stand
    // in the way of the question.
    EXPECT_EQ(workflow.Handle(Event::CloseButton), Action::AskStop);
    EXPECT_TRUE(workflow.IsAsking());
}

}  // namespace
