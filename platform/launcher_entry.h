#pragma once

#include <memory>
#include <string>

// Progress shown on the application's launcher or taskbar button by the
// desktop's dock. Inert (every call returns false) when the desktop cannot be
// reached; nothing here ever blocks for long or raises.
class LauncherEntry {
public:
    // desktopId names the application ("brambleton.desktop"). busAddress
    // picks the message bus; empty means the session's own.
    explicit LauncherEntry(const std::string& desktopId, const std::string& busAddress = std::string());
    ~LauncherEntry();
    LauncherEntry(const LauncherEntry&) = delete;
    LauncherEntry& operator=(const LauncherEntry&) = delete;

    bool IsConnected() const;
    // Shows the progress, fraction in 0..1 (clamped).
    bool ShowProgress(double fraction);
    // Removes the progress indication.
    bool HideProgress();

private:
    struct Connection;
    std::unique_ptr<Connection> connection;
    std::string appUri;
    std::string objectPath;
};
