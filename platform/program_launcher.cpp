#include "platform/program_launcher.h"

#include "platform/unique_fd.h"

#include <wx/filename.h>

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>
#include <vector>

namespace {

// Runs argv[0] (a path, or a name looked up in PATH when search is true)
// in its own session, detached from this process: the intermediate child
// ends at once and is reaped here, so nothing is left to wait for. The
// grandchild reports a failed exec through a close-on-exec pipe. Only
// async-signal-safe calls happen between fork and exec.
bool SpawnDetached(const std::vector<std::string>& args, const std::string& folder, bool search) {
    std::vector<char*> argv;
    for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);

    int fds[2];
    if (::pipe2(fds, O_CLOEXEC) != 0) return false;
    UniqueFd readEnd(fds[0]);
    UniqueFd writeEnd(fds[1]);

    const pid_t child = ::fork();
    if (child < 0) return false;
    if (child == 0) {
        ::setsid();
        const pid_t grandchild = ::fork();
        if (grandchild != 0) ::_exit(grandchild < 0 ? 1 : 0);
        int error = 0;
        if (!folder.empty() && ::chdir(folder.c_str()) != 0) {
            error = errno;
        } else {
            if (search) ::execvp(argv[0], argv.data());
            else ::execv(argv[0], argv.data());
            error = errno;
        }
        ssize_t ignored = ::write(fds[1], &error, sizeof error);
        (void)ignored;
        ::_exit(127);
    }

    writeEnd.Close();
    int status = 0;
    while (::waitpid(child, &status, 0) < 0 && errno == EINTR) {
    }
    int error = 0;
    ssize_t n;
    do {
        n = ::read(readEnd.Get(), &error, sizeof error);
    } while (n < 0 && errno == EINTR);
    // Nothing read: the exec succeeded and closed the pipe.
    return n == 0 && WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

}  // namespace

bool ProgramLauncher::IsProgram(const wxString& path) {
    UniqueFd in(::open(path.fn_str(), O_RDONLY | O_CLOEXEC));
    if (in.Get() < 0) return false;
    char head[4] = {};
    ssize_t n;
    do {
        n = ::read(in.Get(), head, sizeof head);
    } while (n < 0 && errno == EINTR);
    if (n >= 4 && std::memcmp(head, "\x7f" "ELF", 4) == 0) return true;
    return n >= 2 && head[0] == '#' && head[1] == '!';
}

bool ProgramLauncher::Start(const wxString& path, const wxString& workingFolder) {
    wxFileName absolute(path);
    absolute.MakeAbsolute();
    const std::string file = absolute.GetFullPath().fn_str().data();
    const std::string folder = workingFolder.fn_str().data();
    struct stat info {};
    if (::stat(file.c_str(), &info) != 0 || !S_ISREG(info.st_mode)) return false;

    if (IsProgram(path)) {
        if ((info.st_mode & S_IXUSR) == 0 && ::chmod(file.c_str(), (info.st_mode & 07777) | S_IXUSR) != 0)
            return false;
        return SpawnDetached({file}, folder, false);
    }
    return SpawnDetached({"xdg-open", file}, folder, true);
}
