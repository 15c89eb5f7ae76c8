#pragma once

#include "window/workflow.h"

#include <wx/string.h>

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>

class DesktopNotifier;
class MultiLang;
class SleepInhibitor;
class TaskbarGage;
class wxTopLevelWindow;

// What the desktop around the window shows of a run: the machine kept awake
// while work runs unpaused, one notification when the run ends for a person
// who is not looking at the window, and the progress on the launcher's
// dock icon. The window tells it the workflow's state after each event
// (with the figures when a worker's notification brought some); Decide, a pure
// function of the state before and now, says what follows, and Follow
// carries it out. GUI thread only.
class DesktopPresence {
public:
    enum class Notice { None, Done, DownloadFailed, ExtractionFailed };
    enum class Dock { Keep, Show, Clear };

    struct Figures {
        uint64_t done = 0;
        uint64_t total = 0;
    };

    // What the window tells after an event.
    struct Moment {
        Workflow::State state;
        // New figures: bytes done of total, from a worker's notification or the
        // prepared resume.
        std::optional<Figures> figures;
        // The last extraction ended in failure: a run that finishes has
        // installed nothing.
        bool extractionFailed = false;
        // The failure that ends the run, if any (the download's or the
        // extraction's): its language key and detail.
        wxString failureKey;
        wxString failureDetail;
        // The person is not looking at the window.
        bool away = false;
    };

    struct Decision {
        // The machine is kept from sleeping.
        bool inhibit = false;
        Notice notice = Notice::None;
        Dock dock = Dock::Keep;
    };

    // Awake while downloading or extracting unpaused. A notice when a
    // download failure starts the stop, or when the run finishes (done, or
    // its extraction failed), and only for a person away. The dock is
    // cleared when the download gives way to the extraction and when the
    // run finishes; otherwise it shows new figures.
    static Decision Decide(const Workflow::State& before, const Moment& now);

    // texts is not owned and outlives the presence.
    explicit DesktopPresence(const MultiLang* texts);
    ~DesktopPresence();
    DesktopPresence(const DesktopPresence&) = delete;
    DesktopPresence& operator=(const DesktopPresence&) = delete;

    // Once, with the window whose dock icon shows the progress.
    void Init(wxTopLevelWindow* window);
    void Follow(const Moment& now);
    // Notifications not yet answered: a process about to end gives them a
    // moment, or they are lost with it.
    size_t Pending() const;

private:
    void Notify(Notice notice, const Moment& now);

    const MultiLang* texts;
    std::unique_ptr<SleepInhibitor> sleepInhibitor;
    std::unique_ptr<DesktopNotifier> notifier;
    std::unique_ptr<TaskbarGage> taskbar;
    // The state the last Follow was told.
    Workflow::State last;
};
