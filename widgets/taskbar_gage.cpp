/*
 * Passes progress on to a launcher entry that is kept only if it connected during Init.
 */
#include "widgets/taskbar_gage.h"

#include "platform/launcher_entry.h"

// Defined here because destroying the unique_ptr needs the complete LauncherEntry, which the
// header only declares.
TaskbarGage::TaskbarGage() = default;
TaskbarGage::~TaskbarGage() = default;

void TaskbarGage::Init(wxTopLevelWindow* topLevel, const std::string& busAddress) {
    window = topLevel;
    auto entry = std::make_unique<LauncherEntry>(kDesktopId, busAddress);
    if (entry->IsConnected()) launcher = std::move(entry);
}

void TaskbarGage::SetProgress(uint64_t completed, uint64_t total) {
    if (!launcher) return;
    if (completed == lastCompleted && total == lastTotal) return;
    lastCompleted = completed;
    lastTotal = total;
    // 50 of 200 gives 0.25; a zero total gives 0 instead of a division by zero.
    const double fraction = total == 0 ? 0.0 : static_cast<double>(completed) / static_cast<double>(total);
    launcher->ShowProgress(fraction);
}

void TaskbarGage::ClearProgress() {
    if (launcher) launcher->HideProgress();
}
