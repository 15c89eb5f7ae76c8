#pragma once

// A screen reader for one test, as a blind player runs it: its own X
// display, session bus and accessibility bus, the speech server with a
// silent output, and the screen reader itself writing its debug log, from
// which Spoken() reads what it said.
//
//   ScreenReader reader(folder);
//   if (!reader.Started()) GTEST_SKIP() << reader.Why();
//   // programs started now (AppProcess, xdotool) use its display and bus
//   ASSERT_TRUE(reader.WaitForSpoken(std::regex("Paused")));
//
// While it lives, DISPLAY, DBUS_SESSION_BUS_ADDRESS and SPEECHD_ADDRESS of
// the test process name its display and buses (the old values come back
// with the destructor), so every program the test starts is read by it.

#include "support/app_process.h"
#include "support/private_bus.h"

#include <memory>
#include <optional>
#include <regex>
#include <string>
#include <vector>

class ScreenReader {
public:
    // folder: an empty folder for its home, logs and sockets.
    explicit ScreenReader(const std::string& folder);
    ~ScreenReader();
    ScreenReader(const ScreenReader&) = delete;
    ScreenReader& operator=(const ScreenReader&) = delete;

    bool Started() const { return why.empty(); }
    // Why it did not start.
    const std::string& Why() const { return why; }

    // Every line spoken so far, in order.
    std::vector<std::string> Spoken() const;
    // Waits (generous watchdog) until a line spoken after line number from
    // matches; the number of the line that matched, or none.
    std::optional<size_t> WaitForSpoken(const std::regex& line, size_t from = 0, int timeoutMillis = 30000) const;
    // The lines as one text, one a line, for failure messages.
    std::string Transcript() const;

private:
    void Start();
    void SetEnv(const char* name, const std::string& value);

    std::string folder;
    std::string why;
    std::unique_ptr<AppProcess> display;
    std::unique_ptr<PrivateBus> bus;
    std::unique_ptr<AppProcess> accessibilityBus;
    std::unique_ptr<AppProcess> speech;
    std::unique_ptr<AppProcess> reader;
    std::vector<std::pair<std::string, std::optional<std::string>>> savedEnv;
};
