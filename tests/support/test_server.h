#pragma once

// Starts one of the loopback test servers of tests/servers/ as a child
// process and stops it again.
//
//   TestServer server("file_server.py", {"--root", dir.Path()});
//   std::string url = server.Url("a.bin");   // http://127.0.0.1:<port>/a.bin
//
// The script runs as `python3 <source>/tests/servers/<script> <args...>` with
// the test's environment; <source> is $BRAMBLETON_SOURCE_DIR (set by ctest) or
// the source tree the build was configured from. The script must bind
// 127.0.0.1 and print one line "PORT <n>" (flushed) to stdout once it listens;
// lines before it are skipped, later output is read and dropped. Its stderr is
// the test's stderr. The constructor waits up to 15 seconds for that line and
// throws std::runtime_error when the script ends or stays silent. The
// destructor sends SIGTERM (SIGKILL after 3 seconds) and reaps the child.

#include <sys/types.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

class TestServer {
public:
    TestServer(const std::string& script, const std::vector<std::string>& args);
    ~TestServer();
    TestServer(const TestServer&) = delete;
    TestServer& operator=(const TestServer&) = delete;

    int Port() const { return port; }
    pid_t Pid() const { return pid; }
    // "http://127.0.0.1:<port>/" + path (a leading slash of path is dropped).
    std::string Url(const std::string& path = "") const;

    // The source tree: $BRAMBLETON_SOURCE_DIR, else the configured one.
    static std::string SourceDir();

private:
    void Stop();
    void Drain();

    pid_t pid = -1;
    int port = 0;
    int outFd = -1;
    std::atomic<bool> ending{false};
    std::thread drainer;
};
