/*
 * Spawns a Python script with its stdout on a pipe, reads the pipe until the port line comes, then
 * leaves it to a thread that keeps emptying it. The thread starts only after the constructor has
 * finished reading, so the two never compete for output. Stop() ends the child, then the thread,
 * and closes the pipe last; it serves both the destructor and a start without a port.
 */
#include "test_server.h"

#include "build_settings.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <stdexcept>

extern char** environ;

namespace {
using Clock = std::chrono::steady_clock;

// Reads one line from fd, waiting at most until deadline. False on end of
// file, error or time-out.
bool ReadLine(int fd, std::string& line, Clock::time_point deadline) {
    line.clear();
    for (;;) {
        // Worked out anew for each byte, so the deadline bounds the whole line and a slow trickle
        // cannot extend it.
        auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
        if (left.count() <= 0) return false;
        pollfd p{fd, POLLIN, 0};
        int n = poll(&p, 1, static_cast<int>(left.count()));
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        char c;
        // One byte at a time, so nothing past the newline is consumed and lost to the next call.
        ssize_t got = read(fd, &c, 1);
        if (got < 0 && errno == EINTR) continue;
        if (got <= 0) return false;
        if (c == '\n') return true;
        line += c;
    }
}
}  // namespace

std::string TestServer::SourceDir() {
    const char* env = std::getenv("BRAMBLETON_SOURCE_DIR");
    if (env && *env) return env;
    return build_settings::kSourceDir;
}

std::string TestServer::Url(const std::string& path) const {
    std::string rest = (!path.empty() && path[0] == '/') ? path.substr(1) : path;
    return "http://127.0.0.1:" + std::to_string(port) + "/" + rest;
}

TestServer::TestServer(const std::string& script, const std::vector<std::string>& args) {
    int fds[2];
    // Close-on-exec keeps both original ends out of the child; the copy that dup2 puts on its
    // stdout stays open.
    if (pipe2(fds, O_CLOEXEC) != 0) throw std::runtime_error("pipe failed");

    std::string path = SourceDir() + "/tests/servers/" + script;
    std::vector<std::string> argv = {"python3", "-u", path};
    argv.insert(argv.end(), args.begin(), args.end());
    std::vector<char*> cargv;
    for (auto& a : argv) cargv.push_back(a.data());
    cargv.push_back(nullptr);

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, fds[1], STDOUT_FILENO);
    int rc = posix_spawnp(&pid, "python3", &actions, nullptr, cargv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    // While the parent held a write end, the script's exit would not show as end of file.
    close(fds[1]);
    outFd = fds[0];
    if (rc != 0) {
        close(outFd);
        pid = -1;
        throw std::runtime_error("cannot start python3: " + std::string(std::strerror(rc)));
    }

    // Long enough for a fixed port held by a closed connection to come free
    // (the server waits for it).
    auto deadline = Clock::now() + std::chrono::seconds(80);
    std::string line;
    while (ReadLine(outFd, line, deadline)) {
        if (line.rfind("PORT ", 0) == 0) {
            port = std::atoi(line.c_str() + 5);
            break;
        }
    }
    // A constructor that throws runs no destructor, so the child has to be stopped and reaped
    // here.
    if (port <= 0) {
        Stop();
        throw std::runtime_error("test server " + script + " did not report its port");
    }
    drainer = std::thread([this] { Drain(); });
}

TestServer::~TestServer() { Stop(); }

void TestServer::Drain() {
    char buf[4096];
    while (!ending) {
        pollfd p{outFd, POLLIN, 0};
        // The short time-out lets the loop notice ending even when the pipe stays open and silent.
        int n = poll(&p, 1, 100);
        if (n <= 0) continue;
        if (read(outFd, buf, sizeof buf) <= 0) return;
    }
}

void TestServer::Stop() {
    if (pid > 0) {
        kill(pid, SIGTERM);
        auto deadline = Clock::now() + std::chrono::seconds(3);
        int status = 0;
        for (;;) {
            pid_t r = waitpid(pid, &status, WNOHANG);
            if (r == pid || (r < 0 && errno != EINTR)) break;
            if (Clock::now() > deadline) {
                kill(pid, SIGKILL);
                waitpid(pid, &status, 0);
                break;
            }
            usleep(10000);
        }
        pid = -1;
    }
    ending = true;
    if (drainer.joinable()) drainer.join();
    if (outFd >= 0) {
        // Closed only after the join, so the thread cannot poll a closed or reused descriptor.
        close(outFd);
        outFd = -1;
    }
}
