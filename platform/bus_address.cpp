/*
 * Finds a bus address without contacting the bus: a variable that is set wins and is not checked,
 * otherwise a well-known path counts only if a socket is there.
 */
#include "platform/bus_address.h"

#include <sys/stat.h>

#include <cstdlib>

namespace {

bool IsSocket(const std::string& path) {
    struct stat info {};
    return ::stat(path.c_str(), &info) == 0 && S_ISSOCK(info.st_mode);
}

// An unset variable and an empty one both give an empty text, so callers fall through to the
// socket paths in either case.
std::string FromEnvironment(const char* variable) {
    const char* value = std::getenv(variable);
    return value ? std::string(value) : std::string();
}

}  // namespace

// GIO's own lookup would try to autolaunch a session bus daemon when none is
// announced; these never do.
std::string BusAddress::Session() {
    if (std::string address = FromEnvironment("DBUS_SESSION_BUS_ADDRESS"); !address.empty()) return address;
    const std::string runtime = FromEnvironment("XDG_RUNTIME_DIR");
    // With /run/user/1000 the answer is unix:path=/run/user/1000/bus.
    if (!runtime.empty() && IsSocket(runtime + "/bus")) return "unix:path=" + runtime + "/bus";
    return std::string();
}

std::string BusAddress::System() {
    if (std::string address = FromEnvironment("DBUS_SYSTEM_BUS_ADDRESS"); !address.empty()) return address;
    for (const char* socket : {"/run/dbus/system_bus_socket", "/var/run/dbus/system_bus_socket"}) {
        if (IsSocket(socket)) return std::string("unix:path=") + socket;
    }
    return std::string();
}
