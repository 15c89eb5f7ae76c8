#pragma once

// Runs the real downloader binary (or any program) as a child process with
// a changed environment, for end-to-end tests.
//
//   AppProcess app(AppProcess::Binary(), {}, {{"HOME", home}});
//   int code = app.Wait(10000);   // exit code, -1 when still running
//
// The child inherits the test's environment plus the given overrides (an
// empty value removes the variable). The destructor kills (SIGKILL) and
// reaps a child that is still running.

#include <sys/types.h>

#include <map>
#include <string>
#include <vector>

class AppProcess {
public:
    AppProcess(const std::string& program, const std::vector<std::string>& args,
               const std::map<std::string, std::string>& env);
    ~AppProcess();
    AppProcess(const AppProcess&) = delete;
    AppProcess& operator=(const AppProcess&) = delete;

    pid_t Pid() const { return pid; }
    bool Running();
    // Waits up to timeoutMs for the child to end; its exit status (128 + n
    // when killed by signal n), or -1 when it still runs.
    int Wait(int timeoutMs);
    void Kill(int signal);

    // Where the copies of the program a test starts are:
    // $BRAMBLETON_PROGRAM_DIR (an end-to-end test's own copies, built with
    // its own configuration port), else $BRAMBLETON_BUILD_DIR.
    static std::string ProgramDir();
    // ProgramDir()/brambleton.
    static std::string Binary();

private:
    pid_t pid = -1;
    int status = -1;
};
