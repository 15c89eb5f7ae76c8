#pragma once

// The download workflow as a state machine: what the window is doing (the
// phase) and whether the person paused it are kept apart, and every handler
// of the window turns what happened into an Event, applies Next and carries
// out the Action it answers. Nothing else changes the state.
//
// Transitions (any pair not listed leaves the state as it is, Action None;
// "held" = paused or asking, the workers are parked):
//
//  phase        | event                    | next                               | action
//  -------------+--------------------------+------------------------------------+----------------
//  Idle         | StartPressed             | Preparing                          | PrepareItems
//  Idle waiting | StartPressed             | Downloading                        | StartDownload
//  Idle         | CloseButton/CloseRequest | Exiting                            | EndQuit
//  Preparing    | SizesKnown               | Downloading (Idle waiting, when    | StartDownload
//               |                          |  resuming at start: None)          |
//  Preparing    | SizesFailed              | Exiting                            | EndQuit
//  Preparing    | NoRoom                   | Idle (not resuming any more)       | None (told; room
//               |                          |                                    |  can be made or
//               |                          |                                    |  the folder changed)
//  Preparing    | StartFailed              | Idle                               | None (told)
//  Downloading  | StartFailed, not asking  | Idle waiting, not paused           | None (told)
//  Preparing    | CloseButton/CloseRequest | Stopping (Quit)                    | StopWorkers
//  Downloading, | PausePressed, not held   | paused                             | PauseWorkers
//   Extracting  | ResumePressed, paused,   | not paused                         | ResumeWorkers
//               |  not asking              |                                    |
//               | CloseButton, not asking  | asking                             | AskStop (holds
//               |                          |                                    |  the workers first)
//  Downloading  | CloseRequest, not asking | asking                             | AskStop
//  Extracting   | CloseRequest, not asking | Stopping (Done)                    | StopWorkers
//  asking       | AnswerKeep               | Stopping (Keep), not asking        | StopWorkers
//  asking       | AnswerDiscard            | Stopping (Discard), not asking     | StopWorkers
//  asking       | AnswerCancel             | not asking                         | ResumeWorkers
//               |                          |                                    |  (None if paused)
//  asking       | DownloadDone, Download-  | unchanged                          | Defer (the window
//               |  Failed, Extraction-     |                                    |  replays it after
//               |  Done/Failed, Archive-   |                                    |  a Cancel)
//               |  Damaged                 |                                    |
//               |                          |                                    |  a Cancel)
//  Downloading  | DownloadFailed           | Stopping (Forced)                  | FailAndStop
//  Downloading  | DownloadDone             | Extracting (pause kept)            | StartExtraction
//  Extracting   | ExtractionDone           | Finished                           | RunTargets
//  Extracting   | ExtractionFailed         | Idle waiting downloaded, not       | TellExtraction-
//               |                          |  paused                            |  Failed
//  Extracting   | ArchiveDamaged           | Idle, not paused (download fetches | TellExtraction-
//               |                          |  the removed archive again)        |  Failed
//  Extracting   | StartFailed              | Idle waiting downloaded, not paused| None (told)
//  Idle waiting | StartPressed/Resume-     | Extracting                         | StartExtraction
//   downloaded  |  Pressed                 |                                    |  (tries again)
//  Finished     | CloseRequest             | Exiting                            | EndDone
//  Stopping     | WorkersEnded, Forced     | Idle waiting                       | KeepForRetry (the
//               |                          |                                    |  record kept; resume
//               |                          |                                    |  tries again)
//  Stopping     | WorkersEnded, other kind | Exiting                            | End + the stop kind
//
// Nothing finishes behind an open stop question: completions and failures
// that arrive while it is open wait for the answer.
class Workflow {
public:
    enum class Phase { Idle, Preparing, Downloading, Extracting, Finished, Stopping, Exiting };

    // Why the workers are being stopped, which decides how the window ends.
    enum class StopKind {
        None,
        Quit,     // nothing was started: end as from Idle
        Keep,     // record the download for later, with its launcher
        Discard,  // delete the downloaded files
        Forced,   // a failure: record the download, the window offers to try again
        Done,     // the download was complete: delete the resume record
    };

    enum class Event {
        StartPressed,    // download pressed (the folder checks passed), or resume with a download waiting
        SizesKnown,      // the items are ready and fit on the disk
        SizesFailed,     // a size nobody knows (already told)
        NoRoom,          // the folder's disk has no room for the download (already told)
        PausePressed,
        ResumePressed,
        CloseButton,     // the window's close button: asks while work runs
        CloseRequest,    // a close request of the desktop (or of the window itself)
        AnswerKeep,
        AnswerDiscard,
        AnswerCancel,
        DownloadFailed,  // the download worker reported a failure
        DownloadDone,    // every file is on disk and checked
        ExtractionDone,  // extraction ended with every archive extracted
        ExtractionFailed,  // extraction ended with a failure (the archives stay)
        ArchiveDamaged,    // extraction ended with a failure and removed a damaged archive
        WorkersEnded,    // while stopping: the last worker's last event arrived
        StartFailed,     // the worker of the phase could not start (already told)
    };

    enum class Action {
        None,
        PrepareItems,
        StartDownload,
        PauseWorkers,
        ResumeWorkers,
        AskStop,
        StopWorkers,
        Defer,
        FailAndStop,
        StartExtraction,
        RunTargets,
        EndQuit,
        EndKeep,
        EndDiscard,
        KeepForRetry,
        TellExtractionFailed,
        EndDone,
    };

    struct State {
        Phase phase = Phase::Idle;
        bool paused = false;
        bool asking = false;
        // Idle only: a recorded download is ready and waits for resume.
        bool waiting = false;
        // Preparing only: the preparation of a recorded download at start.
        bool resuming = false;
        // Idle waiting only: every file is on disk, the resume extracts.
        bool downloaded = false;
        StopKind stop = StopKind::None;

        bool operator==(const State& other) const;
    };

    struct Step {
        State next;
        Action action;
    };

    static Step Next(const State& state, Event event);

    // Applies the event to the held state and answers the action.
    Action Handle(Event event);
    const State& Get() const { return state; }
    Phase GetPhase() const { return state.phase; }
    bool IsPaused() const { return state.paused; }
    bool IsAsking() const { return state.asking; }
    bool IsWaiting() const { return state.waiting; }
    // Start-up found a valid resume record: its items are prepared now.
    void BeginResume();

    static const char* Name(Phase phase);
    static const char* Name(Event event);
    static const char* Name(Action action);

private:
    State state;
};
