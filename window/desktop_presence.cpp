/*
 * Turns successive snapshots of the workflow into a hold against sleep, progress on the taskbar
 * button and notifications. Follow drives it: Decide compares the stored state with the new
 * snapshot, and Follow then applies the decision through the three helper objects. Since notices
 * come from changes of phase, snapshots have to arrive in order.
 */
#include "window/desktop_presence.h"

#include "config/multi_lang.h"
#include "core/app_services.h"
#include "log/logger.h"
#include "platform/desktop_identity.h"
#include "platform/desktop_notifier.h"
#include "platform/sleep_inhibitor.h"
#include "widgets/taskbar_gage.h"
#include "window/failure_text.h"

using Phase = Workflow::Phase;

namespace {

const char kProgramName[] = "Brambleton";

// Lines arrive as UTF-8 bytes; one that is not valid UTF-8 becomes an empty string.
void LogDebug(const std::string& line) { AppServices::GetLogger()->DebugLog(wxString::FromUTF8(line)); }
void LogWarning(const std::string& line) { AppServices::GetLogger()->WarnLog(wxString::FromUTF8(line)); }

}  // namespace

// Uses nothing but its two arguments. The hold depends on the current state alone, while notices
// and clearing need a change of phase, so the same state passed twice gives neither.
DesktopPresence::Decision DesktopPresence::Decide(const Workflow::State& before, const Moment& now) {
    Decision decision;
    const Workflow::State& state = now.state;
    decision.inhibit = (state.phase == Phase::Downloading || state.phase == Phase::Extracting) && !state.paused;

    // Only entering Stopping by a forced stop counts as a failure; any other kind of stop gives no
    // notice.
    const bool stopsForFailure = before.phase != Phase::Stopping && state.phase == Phase::Stopping &&
                                 state.stop == Workflow::StopKind::Forced;
    const bool finishes = before.phase != Phase::Finished && state.phase == Phase::Finished;
    const bool extractionFails = before.phase == Phase::Extracting && state.phase == Phase::Idle;
    // Being away gates the notices only; the hold and the taskbar are decided either way. The
    // three conditions need different new phases, so at most one holds. A run can finish with its
    // extraction failed, and then reports that instead of Done.
    if (now.away) {
        if (stopsForFailure) decision.notice = Notice::DownloadFailed;
        else if (extractionFails) decision.notice = Notice::ExtractionFailed;
        else if (finishes) decision.notice = now.extractionFailed ? Notice::ExtractionFailed : Notice::Done;
    }

    // The download's figures give way to the extraction's, and a finished
    // run leaves nothing on the icon.
    const bool extractionBegins = before.phase == Phase::Downloading && state.phase == Phase::Extracting;
    // Clearing wins over figures: a snapshot that goes from Downloading to Extracting clears the
    // button even if it carries figures, and the next one with figures shows them.
    if (finishes || extractionFails || extractionBegins) decision.dock = Dock::Clear;
    else if (now.figures) decision.dock = Dock::Show;
    return decision;
}

DesktopPresence::DesktopPresence(const MultiLang* texts_)
    : texts(texts_),
      sleepInhibitor(std::make_unique<SleepInhibitor>(kProgramName, LogDebug, LogWarning)),
      notifier(std::make_unique<DesktopNotifier>(kProgramName, DesktopIdentity::kName, DesktopIdentity::kName,
                                                 LogWarning)),
      taskbar(std::make_unique<TaskbarGage>()) {}

// Defaulted here, where the types held by the unique_ptr members are complete.
DesktopPresence::~DesktopPresence() = default;

// Until this runs the taskbar object is inert, so progress followed earlier is not shown.
void DesktopPresence::Init(wxTopLevelWindow* window) { taskbar->Init(window); }

size_t DesktopPresence::Pending() const { return notifier->Pending(); }

void DesktopPresence::Follow(const Moment& now) {
    const Decision decision = Decide(last, now);
    // Replaced only after Decide has read it; otherwise both states would be equal and no
    // transition would be seen.
    last = now.state;
    // Both are no-ops when the hold is already as asked.
    if (decision.inhibit) {
        const wxString reason = texts->GetTextOr("S_INHIBIT_REASON", "Downloading and installing the game");
        sleepInhibitor->Acquire(reason.ToStdString(wxConvUTF8));
    } else {
        sleepInhibitor->Release();
    }
    switch (decision.dock) {
        case Dock::Keep: break;
        // Show is chosen only when figures is set, so it can be dereferenced here.
        case Dock::Show: taskbar->SetProgress(now.figures->done, now.figures->total); break;
        case Dock::Clear: taskbar->ClearProgress(); break;
    }
    if (decision.notice != Notice::None) Notify(decision.notice, now);
}

void DesktopPresence::Notify(Notice notice, const Moment& now) {
    wxString title;
    wxString body;
    // Holds for both failures; only Done lowers it.
    DesktopNotifier::Urgency urgency = DesktopNotifier::Urgency::Critical;
    switch (notice) {
        case Notice::None: return;
        case Notice::Done:
            title = texts->GetTextOr("S_NOTIFY_DONE_TITLE", "Download complete");
            body = texts->GetTextOr("S_NOTIFY_DONE", "The game files are downloaded, checked and ready.");
            urgency = DesktopNotifier::Urgency::Normal;
            break;
        case Notice::DownloadFailed:
            title = texts->GetTextOr("S_NOTIFY_FAILED_TITLE", "Download stopped");
            body = FailureText::For(texts, now.failureKey, now.failureDetail);
            break;
        case Notice::ExtractionFailed:
            title = texts->GetTextOr("S_NOTIFY_EXTRACT_FAILED_TITLE", "Extraction failed");
            body = FailureText::ForExtraction(texts, now.failureKey, now.failureDetail);
            break;
    }
    notifier->Notify(title.ToStdString(wxConvUTF8), body.ToStdString(wxConvUTF8), urgency);
}
