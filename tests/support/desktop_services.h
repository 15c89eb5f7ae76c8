#pragma once

// Runs tests/servers/desktop_services.py on a bus: stand-ins for logind,
// the desktop portal and the notification service that print one line per
// call they get. The constructor waits (up to 30 seconds) for the script to
// own its names and throws std::runtime_error when it does not.
//
//   PrivateBus bus;
//   DesktopServices services(bus.Address(), {"notifications"});
//   ASSERT_TRUE(services.WaitFor("NOTIFY\t1\t...", pump));
//
// The code under test answers through its thread's event loop, so the
// waits run pump (one turn of that loop) between their looks.

#include <sys/types.h>

#include <condition_variable>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

class DesktopServices {
public:
    DesktopServices(const std::string& busAddress, const std::vector<std::string>& services);
    ~DesktopServices();
    DesktopServices(const DesktopServices&) = delete;
    DesktopServices& operator=(const DesktopServices&) = delete;

    // The event lines so far (without "READY").
    std::vector<std::string> Lines() const;
    // Waits until a line equal to line has come; generous watchdog.
    bool WaitFor(const std::string& line, const std::function<void()>& pump, int timeoutMillis = 20000) const;
    // Waits until a line that starts with prefix has come.
    bool WaitForStart(const std::string& prefix, const std::function<void()>& pump, int timeoutMillis = 20000) const;
    // Waits until at least count lines have come.
    bool WaitForCount(size_t count, const std::function<void()>& pump, int timeoutMillis = 20000) const;

private:
    bool WaitUntil(const std::function<bool()>& done, const std::function<void()>& pump, int timeoutMillis) const;
    void Read();
    void Stop();

    pid_t pid = -1;
    int outFd = -1;
    std::thread reader;
    mutable std::mutex mutex;
    mutable std::condition_variable arrived;
    std::vector<std::string> lines;
    bool ready = false;
    bool ended = false;
};
