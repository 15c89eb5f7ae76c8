#include "platform/program_launcher.h"

#include "log/c_handle.h"
#include "platform/unique_fd.h"

#include <wx/filename.h>

#include <glib.h>

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>
#include <vector>

namespace {

// Runs in the started program before exec: its own session, so that the
// terminal's signals meant for the downloader do not reach it.
void StartSession(gpointer) { ::setsid(); }

// Runs argv[0] (a path, or a name looked up in PATH when search is true) in
// folder, detached: GLib forks twice and reaps the middle child, so nothing
// is left to wait for; it closes every descriptor above standard error in
// the child and reports a failed chdir or exec as the answer.
bool SpawnDetached(const std::vector<std::string>& args, const std::string& folder, bool search) {
    std::vector<gchar*> argv;
    argv.reserve(args.size() + 1);
    for (const std::string& a : args) argv.push_back(const_cast<gchar*>(a.c_str()));
    argv.push_back(nullptr);
    const GSpawnFlags flags = search ? G_SPAWN_SEARCH_PATH : G_SPAWN_DEFAULT;
    GError* rawError = nullptr;
    const gboolean started = g_spawn_async(folder.empty() ? nullptr : folder.c_str(), argv.data(), nullptr, flags,
                                           StartSession, nullptr, nullptr, &rawError);
    CHandle<GError, g_error_free> error(rawError);
    return started;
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
    // cppcheck-suppress ignoredReturnValue ; a path it cannot complete is started as given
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
