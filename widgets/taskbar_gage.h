#pragma once

#include "platform/desktop_identity.h"

#include <cstdint>
#include <memory>
#include <string>

class LauncherEntry;
class wxTopLevelWindow;

// Mirrors the download progress on the application's taskbar (launcher)
// button. Inert until Init, and for good when the desktop cannot be reached.
class TaskbarGage {
public:
    // The desktop file id the progress is shown under: the installed one.
    static constexpr const char* kDesktopId = DesktopIdentity::kDesktopId;

    TaskbarGage();
    ~TaskbarGage();
    TaskbarGage(const TaskbarGage&) = delete;
    TaskbarGage& operator=(const TaskbarGage&) = delete;

    // Once, from the GUI thread. busAddress picks the message bus (tests);
    // empty means the session's own.
    void Init(wxTopLevelWindow* window, const std::string& busAddress = std::string());
    // Shows completed / total; a repeat of the last values sends nothing.
    void SetProgress(uint64_t completed, uint64_t total);
    // Hides the indication; the last values are kept.
    void ClearProgress();

private:
    uint64_t lastCompleted = 0;
    uint64_t lastTotal = 0;
    wxTopLevelWindow* window = nullptr;  // not owned
    std::unique_ptr<LauncherEntry> launcher;  // null when inert
};
