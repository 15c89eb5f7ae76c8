#pragma once

// Finds and drives X windows with xdotool, for end-to-end tests under Xvfb.
// Names are regular expressions matched against window titles (a message
// box's title is its caption).

#include <string>
#include <vector>

class Xdo {
public:
    // Visible windows whose title matches; optionally only those of a process.
    static std::vector<std::string> Find(const std::string& nameRegex, int pid = 0);
    // Polls until such a window shows; "" after timeoutMs.
    static std::string WaitFor(const std::string& nameRegex, int timeoutMs, int pid = 0);
    // Sends keys (xdotool key syntax, e.g. "Return", "alt+y") to a window.
    static void Key(const std::string& window, const std::string& keys);
    // Clicks at a position relative to a window's top-left corner.
    static void Click(const std::string& window, int x, int y);
    // Runs a command and answers its standard output.
    static std::string Run(const std::string& command);
};
