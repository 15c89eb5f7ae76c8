/*
 * Starts a program with posix_spawn under an edited copy of the caller's environment and follows
 * it by polling waitpid. Running, Kill and the destructor all go through Wait, which keeps the
 * exit status once the child is reaped.
 */
#include "support/app_process.h"

#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <stdexcept>
#include <thread>

extern char** environ;

AppProcess::AppProcess(const std::string& program, const std::vector<std::string>& args,
                       const std::map<std::string, std::string>& env) {
    std::map<std::string, std::string> merged;
    for (char** e = environ; *e; ++e) {
        const char* eq = std::strchr(*e, '=');
        if (eq) merged[std::string(*e, static_cast<size_t>(eq - *e))] = eq + 1;
    }
    for (const auto& [key, value] : env) {
        if (value.empty())
            merged.erase(key);
        else
            merged[key] = value;
    }
    // envp will hold bare pointers into these strings, so the list is filled completely first:
    // growing it later could move the strings and leave the pointers dangling.
    std::vector<std::string> envStrings;
    for (const auto& [key, value] : merged) envStrings.push_back(key + "=" + value);
    std::vector<char*> envp;
    for (auto& s : envStrings) envp.push_back(s.data());
    envp.push_back(nullptr);

    std::vector<std::string> argStrings{program};
    argStrings.insert(argStrings.end(), args.begin(), args.end());
    std::vector<char*> argv;
    for (auto& s : argStrings) argv.push_back(s.data());
    argv.push_back(nullptr);

    if (posix_spawn(&pid, program.c_str(), nullptr, nullptr, argv.data(), envp.data()) != 0)
        throw std::runtime_error("cannot start " + program);
}

AppProcess::~AppProcess() {
    if (Running()) {
        ::kill(pid, SIGKILL);
        Wait(5000);
    }
}

bool AppProcess::Running() { return Wait(0) == -1; }

int AppProcess::Wait(int timeoutMs) {
    // A reaped pid cannot be waited for again and may be given to another process, so the stored
    // status answers from then on.
    if (status != -1) return status;
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    for (;;) {
        int raw = 0;
        pid_t done = ::waitpid(pid, &raw, WNOHANG);
        if (done == pid) {
            status = WIFEXITED(raw) ? WEXITSTATUS(raw) : 128 + WTERMSIG(raw);
            return status;
        }
        // The deadline is checked after waitpid, so a timeout of 0 still polls once, which Running
        // relies on.
        if (done < 0 || std::chrono::steady_clock::now() >= end) return -1;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
}

void AppProcess::Kill(int signal) {
    // Until it is reaped, an ended child keeps its pid, so the signal cannot reach a stranger.
    if (Running()) ::kill(pid, signal);
}

std::string AppProcess::ProgramDir() {
    for (const char* name : {"BRAMBLETON_PROGRAM_DIR", "BRAMBLETON_BUILD_DIR"}) {
        const char* dir = std::getenv(name);
        if (dir && *dir) return dir;
    }
    return ".";
}

std::string AppProcess::Binary() { return ProgramDir() + "/brambleton"; }
