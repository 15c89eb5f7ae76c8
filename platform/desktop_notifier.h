#pragma once

#include <cstddef>
#include <functional>
#include <memory>
#include <string>

// Desktop notifications through the desktop's notification service on the
// session bus. Sending never waits: the answer comes through the GUI
// thread's event loop. A desktop without the service only costs a log line.
class DesktopNotifier {
public:
    enum class Urgency { Normal, Critical };
    using Log = std::function<void(const std::string& line)>;

    // appName is shown as the sender ("Brambleton"); icon and desktopId are
    // the installed icon name and desktop entry without ".desktop". Failures
    // go to warning (may be empty).
    DesktopNotifier(const std::string& appName, const std::string& icon, const std::string& desktopId,
                    Log warning);
    ~DesktopNotifier();
    DesktopNotifier(const DesktopNotifier&) = delete;
    DesktopNotifier& operator=(const DesktopNotifier&) = delete;

    // Texts in UTF-8, shown as plain text.
    void Notify(const std::string& summary, const std::string& body, Urgency urgency = Urgency::Normal);

    // Notifications not yet answered: a process about to end gives them a
    // moment, or they are lost with it.
    size_t Pending() const;

    static constexpr int kCallTimeoutMillis = 5000;

private:
    struct Impl;
    std::unique_ptr<Impl> impl;
};
