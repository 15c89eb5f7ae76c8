#include "window/workflow.h"

using Phase = Workflow::Phase;
using Event = Workflow::Event;
using Action = Workflow::Action;
using StopKind = Workflow::StopKind;

bool Workflow::State::operator==(const State& other) const {
    return phase == other.phase && paused == other.paused && asking == other.asking && waiting == other.waiting &&
           resuming == other.resuming && downloaded == other.downloaded && stop == other.stop;
}

namespace {

Workflow::Step Stay(const Workflow::State& state) { return {state, Action::None}; }

// Clears the flags that belong to the phase being left, so no question or waiting download
// survives into Stopping. The paused flag is left as it was.
Workflow::Step StopAs(Workflow::State state, StopKind kind) {
    state.phase = Phase::Stopping;
    state.asking = false;
    state.waiting = false;
    state.resuming = false;
    state.stop = kind;
    return {state, Action::StopWorkers};
}

Workflow::Step EndWith(Workflow::State state, Action action) {
    state.phase = Phase::Exiting;
    state.asking = false;
    state.waiting = false;
    state.resuming = false;
    state.downloaded = false;
    return {state, action};
}

// Downloading and Extracting: the phases with a worker to pause and ask about.
Workflow::Step Working(Workflow::State state, Event event) {
    if (state.asking) {
        switch (event) {
            case Event::AnswerKeep: return StopAs(state, StopKind::Keep);
            case Event::AnswerDiscard: return StopAs(state, StopKind::Discard);
            case Event::AnswerCancel:
                state.asking = false;
                return {state, state.paused ? Action::None : Action::ResumeWorkers};
            case Event::DownloadDone:
            case Event::DownloadFailed:
            case Event::ExtractionDone:
            case Event::ExtractionFailed:
            case Event::ArchiveDamaged: return {state, Action::Defer};
            default: return Stay(state);
        }
    }
    const bool downloading = state.phase == Phase::Downloading;
    switch (event) {
        case Event::PausePressed:
            if (state.paused) return Stay(state);
            state.paused = true;
            return {state, Action::PauseWorkers};
        case Event::ResumePressed:
            if (!state.paused) return Stay(state);
            state.paused = false;
            return {state, Action::ResumeWorkers};
        case Event::CloseButton:
            state.asking = true;
            return {state, Action::AskStop};
        case Event::CloseRequest:
            if (!downloading) return StopAs(state, StopKind::Done);
            state.asking = true;
            return {state, Action::AskStop};
        case Event::DownloadFailed:
            if (!downloading) return Stay(state);
            {
                Workflow::Step step = StopAs(state, StopKind::Forced);
                step.action = Action::FailAndStop;
                return step;
            }
        case Event::DownloadDone:
            if (!downloading) return Stay(state);
            state.phase = Phase::Extracting;
            return {state, Action::StartExtraction};
        case Event::StartFailed:
            state.downloaded = !downloading;
            state.phase = Phase::Idle;
            state.paused = false;
            state.waiting = true;
            return {state, Action::None};
        case Event::ExtractionFailed:
            if (downloading) return Stay(state);
            state.phase = Phase::Idle;
            state.paused = false;
            state.waiting = true;
            state.downloaded = true;
            return {state, Action::TellExtractionFailed};
        case Event::ArchiveDamaged:
            if (downloading) return Stay(state);
            state.phase = Phase::Idle;
            state.paused = false;
            return {state, Action::TellExtractionFailed};
        case Event::ExtractionDone:
            if (downloading) return Stay(state);
            state.phase = Phase::Finished;
            state.paused = false;
            return {state, Action::RunTargets};
        default: return Stay(state);
    }
}

}  // namespace

Workflow::Step Workflow::Next(const State& current, Event event) {
    State state = current;
    switch (state.phase) {
        case Phase::Idle:
            switch (event) {
                case Event::StartPressed:
                case Event::ResumePressed:
                    if (state.waiting) {
                        state.waiting = false;
                        const bool extract = state.downloaded;
                        state.downloaded = false;
                        state.phase = extract ? Phase::Extracting : Phase::Downloading;
                        return {state, extract ? Action::StartExtraction : Action::StartDownload};
                    }
                    if (event == Event::ResumePressed) return Stay(state);
                    state.phase = Phase::Preparing;
                    return {state, Action::PrepareItems};
                case Event::CloseButton:
                case Event::CloseRequest: return EndWith(state, Action::EndQuit);
                default: return Stay(state);
            }
        case Phase::Preparing:
            switch (event) {
                case Event::SizesKnown:
                    if (state.resuming) {
                        state.resuming = false;
                        state.waiting = true;
                        state.phase = Phase::Idle;
                        return {state, Action::None};
                    }
                    state.phase = Phase::Downloading;
                    return {state, Action::StartDownload};
                case Event::SizesFailed: return EndWith(state, Action::EndQuit);
                case Event::NoRoom:
                    state.phase = Phase::Idle;
                    state.resuming = false;
                    return {state, Action::None};
                case Event::StartFailed:
                    state.phase = Phase::Idle;
                    state.resuming = false;
                    return {state, Action::None};
                case Event::CloseButton:
                case Event::CloseRequest: return StopAs(state, StopKind::Quit);
                default: return Stay(state);
            }
        case Phase::Downloading:
        case Phase::Extracting: return Working(state, event);
        case Phase::Finished:
            if (event == Event::CloseRequest) return EndWith(state, Action::EndDone);
            return Stay(state);
        case Phase::Stopping:
            if (event != Event::WorkersEnded) return Stay(state);
            switch (state.stop) {
                case StopKind::Keep: return EndWith(state, Action::EndKeep);
                case StopKind::Discard: return EndWith(state, Action::EndDiscard);
                case StopKind::Forced:
                    state.phase = Phase::Idle;
                    state.paused = false;
                    state.waiting = true;
                    state.stop = StopKind::None;
                    return {state, Action::KeepForRetry};
                case StopKind::Done: return EndWith(state, Action::EndDone);
                case StopKind::None:
                case StopKind::Quit: return EndWith(state, Action::EndQuit);
            }
            return Stay(state);
        case Phase::Exiting: return Stay(state);
    }
    return Stay(state);
}

Workflow::Action Workflow::Handle(Event event) {
    const Step step = Next(state, event);
    // Stored before the action is returned, so an event raised while the caller carries the action
    // out meets the new state.
    state = step.next;
    return step.action;
}

void Workflow::BeginResume() {
    // Starts from a fresh State, which drops any earlier pause, question or stop kind.
    state = State();
    state.phase = Phase::Preparing;
    state.resuming = true;
}

// The three Name overloads return string literals, so the caller never frees the result.
const char* Workflow::Name(Phase phase) {
    switch (phase) {
        case Phase::Idle: return "Idle";
        case Phase::Preparing: return "Preparing";
        case Phase::Downloading: return "Downloading";
        case Phase::Extracting: return "Extracting";
        case Phase::Finished: return "Finished";
        case Phase::Stopping: return "Stopping";
        case Phase::Exiting: return "Exiting";
    }
    return "?";
}

const char* Workflow::Name(Event event) {
    switch (event) {
        case Event::StartPressed: return "StartPressed";
        case Event::SizesKnown: return "SizesKnown";
        case Event::SizesFailed: return "SizesFailed";
        case Event::NoRoom: return "NoRoom";
        case Event::PausePressed: return "PausePressed";
        case Event::ResumePressed: return "ResumePressed";
        case Event::CloseButton: return "CloseButton";
        case Event::CloseRequest: return "CloseRequest";
        case Event::AnswerKeep: return "AnswerKeep";
        case Event::AnswerDiscard: return "AnswerDiscard";
        case Event::AnswerCancel: return "AnswerCancel";
        case Event::DownloadFailed: return "DownloadFailed";
        case Event::DownloadDone: return "DownloadDone";
        case Event::ExtractionDone: return "ExtractionDone";
        case Event::ExtractionFailed: return "ExtractionFailed";
        case Event::ArchiveDamaged: return "ArchiveDamaged";
        case Event::WorkersEnded: return "WorkersEnded";
        case Event::StartFailed: return "StartFailed";
    }
    return "?";
}

const char* Workflow::Name(Action action) {
    switch (action) {
        case Action::None: return "None";
        case Action::PrepareItems: return "PrepareItems";
        case Action::StartDownload: return "StartDownload";
        case Action::PauseWorkers: return "PauseWorkers";
        case Action::ResumeWorkers: return "ResumeWorkers";
        case Action::AskStop: return "AskStop";
        case Action::StopWorkers: return "StopWorkers";
        case Action::Defer: return "Defer";
        case Action::FailAndStop: return "FailAndStop";
        case Action::StartExtraction: return "StartExtraction";
        case Action::RunTargets: return "RunTargets";
        case Action::EndQuit: return "EndQuit";
        case Action::EndKeep: return "EndKeep";
        case Action::EndDiscard: return "EndDiscard";
        case Action::KeepForRetry: return "KeepForRetry";
        case Action::TellExtractionFailed: return "TellExtractionFailed";
        case Action::EndDone: return "EndDone";
    }
    return "?";
}
