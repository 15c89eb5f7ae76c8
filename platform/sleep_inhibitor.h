#pragma once

#include <functional>
#include <memory>
#include <string>

// Keeps the machine from suspending while long work runs: a "sleep" block
// taken from the login manager (logind) on the system bus, or, where that
// cannot be had, from the desktop portal on the session bus. Nothing here
// waits: Acquire asks, the answer arrives through the GUI thread's event
// loop, and a Release that comes first undoes the hold as soon as it is
// granted. Failures are logged and never stop the caller. The process's end
// releases the hold in any case (the descriptor or the bus connection goes).
class SleepInhibitor {
public:
    enum class Holder { None, Asking, Logind, Portal };
    using Log = std::function<void(const std::string& line)>;

    // who names the program to the user ("Brambleton"); debug and warning
    // receive the log lines (either may be empty).
    SleepInhibitor(const std::string& who, Log debug, Log warning);
    // Releases what is held.
    ~SleepInhibitor();
    SleepInhibitor(const SleepInhibitor&) = delete;
    SleepInhibitor& operator=(const SleepInhibitor&) = delete;

    // Asks for the hold, with the reason the desktop shows; nothing happens
    // while one is held or asked for.
    void Acquire(const std::string& reason);
    // Gives the hold back, or drops the question still under way.
    void Release();

    Holder GetHolder() const;
    bool IsHeld() const;

    // How long each bus is given to answer before the next way is tried.
    static constexpr int kCallTimeoutMillis = 5000;

private:
    struct Impl;
    std::unique_ptr<Impl> impl;
};
