/*
 * Builds xdotool command lines and runs them through a shell. Run is the one way out: Find splits
 * its output into window ids, WaitFor repeats Find, and Key and Click drop the result. A tool that
 * is absent or times out looks like no window found, not like an error.
 */
#include "support/xdo.h"

#include <chrono>
#include <cstdio>
#include <sstream>
#include <thread>

namespace {
// Inside single quotes the shell takes everything literally except the quote itself, which must
// close the string, add an escaped quote and open it again: it's becomes 'it'\''s'.
std::string Quote(const std::string& text) {
    std::string quoted = "'";
    for (char c : text) {
        if (c == '\'')
            quoted += "'\\''";
        else
            quoted += c;
    }
    return quoted + "'";
}
}  // namespace

std::string Xdo::Run(const std::string& command) {
    std::string output;
    FILE* pipe = ::popen(command.c_str(), "r");
    if (!pipe) return output;
    char buffer[4096];
    size_t n;
    while ((n = std::fread(buffer, 1, sizeof(buffer), pipe)) > 0) output.append(buffer, n);
    ::pclose(pipe);
    return output;
}

std::vector<std::string> Xdo::Find(const std::string& nameRegex, int pid) {
    std::string command = "timeout 5 xdotool search --onlyvisible";
    if (pid > 0) command += " --pid " + std::to_string(pid);
    command += " --name " + Quote(nameRegex) + " 2>/dev/null";
    std::vector<std::string> windows;
    std::istringstream lines(Run(command));
    std::string line;
    while (std::getline(lines, line)) {
        if (!line.empty()) windows.push_back(line);
    }
    return windows;
}

std::string Xdo::WaitFor(const std::string& nameRegex, int timeoutMs, int pid) {
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    // The deadline is checked after a search and a pause, so a timeoutMs of 0 still searches once,
    // and the wait can overrun by the length of both.
    do {
        std::vector<std::string> windows = Find(nameRegex, pid);
        if (!windows.empty()) return windows.front();
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    } while (std::chrono::steady_clock::now() < end);
    return "";
}

void Xdo::Key(const std::string& window, const std::string& keys) {
    // Without a window manager activation never completes, so it is not
    // waited for; focusing is what lets the keys reach the window.
    Run("timeout 5 xdotool windowactivate " + window + " >/dev/null 2>&1; timeout 5 xdotool windowfocus --sync " +
        window + " >/dev/null 2>&1; timeout 5 xdotool key " + keys + " >/dev/null 2>&1");
}

void Xdo::Click(const std::string& window, int x, int y) {
    Run("timeout 5 xdotool mousemove --window " + window + " " + std::to_string(x) + " " + std::to_string(y) +
        " click 1 >/dev/null 2>&1");
}
