#include "private_bus.h"

#include "log/c_handle.h"
#include "support/test_server.h"

#include <signal.h>

#include <cstdio>
#include <cstdlib>
#include <memory>

namespace {


std::string Trim(std::string text) {
    while (!text.empty() && (text.back() == '\n' || text.back() == '\r')) text.pop_back();
    return text;
}

}  // namespace

PrivateBus::PrivateBus() {
    // --fork returns once the bus listens; the daemon prints where and who.
    // The bus's own configuration has no service directories: the machine's
    // session configuration would start any installed service (a
    // notification daemon) when a test calls its name.
    const std::string command = "dbus-daemon --config-file='" + TestServer::SourceDir() +
                                "/tests/support/private_bus.conf' --fork --print-address=1 --print-pid=1 --nopidfile";
    CHandle<FILE, pclose> out(popen(command.c_str(), "r"));
    if (!out) return;
    char line[512];
    if (fgets(line, sizeof line, out.get())) address = Trim(line);
    if (fgets(line, sizeof line, out.get())) pid = static_cast<pid_t>(std::atol(line));
}

PrivateBus::~PrivateBus() {
    // A pid of 0 would signal the test's own process group, so one that was never read must not
    // reach kill.
    if (pid > 0) kill(pid, SIGTERM);
}
