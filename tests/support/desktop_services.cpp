/*
 * Runs a Python script with its stdout on a pipe and collects the lines it prints. A reader thread
 * fills lines and sets ready and ended under the mutex; the constructor sleeps on the condition
 * variable until one of the flags is set, while the public waits poll so that they can run the
 * caller's pump. Stop ends the child first, since that closes the pipe and lets the reader finish.
 */
#include "desktop_services.h"

#include "test_server.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <stdexcept>

extern char** environ;

DesktopServices::DesktopServices(const std::string& busAddress, const std::vector<std::string>& services) {
    int fds[2];
    // Close-on-exec keeps both pipe ends out of the child; the copy that dup2 makes on stdout
    // stays open there.
    if (pipe2(fds, O_CLOEXEC) != 0) throw std::runtime_error("pipe failed");
    std::vector<std::string> argv = {"python3", "-u", TestServer::SourceDir() + "/tests/servers/desktop_services.py",
                                     "--bus", busAddress};
    argv.insert(argv.end(), services.begin(), services.end());
    std::vector<char*> cargv;
    for (std::string& a : argv) cargv.push_back(a.data());
    cargv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, fds[1], STDOUT_FILENO);
    const int rc = posix_spawnp(&pid, "python3", &actions, nullptr, cargv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    // While the parent held this write end, the reader would not see the end of the pipe.
    close(fds[1]);
    outFd = fds[0];
    if (rc != 0) {
        close(outFd);
        throw std::runtime_error("cannot start python3: " + std::string(std::strerror(rc)));
    }
    reader = std::thread([this] { Read(); });
    std::unique_lock<std::mutex> lock(mutex);
    // Watching ended as well stops the wait early when the script exits before READY.
    if (!arrived.wait_for(lock, std::chrono::seconds(30), [&] { return ready || ended; }) || !ready) {
        // The reader needs the mutex to finish and Stop joins it, so holding the lock here would
        // deadlock. Stop is called by hand because a throwing constructor does not run the
        // destructor.
        lock.unlock();
        Stop();
        throw std::runtime_error("desktop_services.py did not get ready");
    }
}

DesktopServices::~DesktopServices() { Stop(); }

// Resets pid and outFd as it goes, so a second call does nothing.
void DesktopServices::Stop() {
    if (pid > 0) {
        kill(pid, SIGTERM);
        int status = 0;
        waitpid(pid, &status, 0);
        pid = -1;
    }
    if (reader.joinable()) reader.join();  // the pipe ends with the child
    if (outFd >= 0) {
        close(outFd);
        outFd = -1;
    }
}

void DesktopServices::Read() {
    std::string line;
    char c;
    for (;;) {
        // Reading byte by byte passes each line on as soon as its newline arrives.
        const ssize_t got = read(outFd, &c, 1);
        if (got < 0 && errno == EINTR) continue;
        if (got <= 0) break;
        if (c != '\n') {
            line += c;
            continue;
        }
        std::lock_guard<std::mutex> lock(mutex);
        if (line == "READY") {
            ready = true;
        } else {
            lines.push_back(line);
        }
        line.clear();
        arrived.notify_all();
    }
    std::lock_guard<std::mutex> lock(mutex);
    ended = true;
    arrived.notify_all();
}

std::vector<std::string> DesktopServices::Lines() const {
    std::lock_guard<std::mutex> lock(mutex);
    return lines;
}

// Calls done with the mutex held, so a predicate reads lines directly and must not call Lines(),
// which would lock again. pump runs unlocked, so the reader can go on adding lines meanwhile. The
// condition is tested before the deadline, so even a timeout of 0 gets one look.
bool DesktopServices::WaitUntil(const std::function<bool()>& done, const std::function<void()>& pump,
                                int timeoutMillis) const {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMillis);
    for (;;) {
        {
            std::lock_guard<std::mutex> lock(mutex);
            if (done()) return true;
        }
        if (std::chrono::steady_clock::now() > deadline) return false;
        if (pump) pump();
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
}

bool DesktopServices::WaitFor(const std::string& line, const std::function<void()>& pump, int timeoutMillis) const {
    return WaitUntil([&] { return std::find(lines.begin(), lines.end(), line) != lines.end(); }, pump, timeoutMillis);
}

bool DesktopServices::WaitForStart(const std::string& prefix, const std::function<void()>& pump,
                                   int timeoutMillis) const {
    return WaitUntil(
        [&] {
            return std::any_of(lines.begin(), lines.end(),
                               [&](const std::string& line) { return line.rfind(prefix, 0) == 0; });
        },
        pump, timeoutMillis);
}

bool DesktopServices::WaitForCount(size_t count, const std::function<void()>& pump, int timeoutMillis) const {
    // Lines are only ever appended, so several arriving between two looks still satisfy the count.
    return WaitUntil([&] { return lines.size() >= count; }, pump, timeoutMillis);
}
