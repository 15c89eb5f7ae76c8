#include "platform/instance_lock.h"

#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstddef>
#include <cstring>

// An abstract-namespace Unix socket: binding the name fails with EADDRINUSE
// while any process holds it, and it vanishes with its last descriptor,
// even after SIGKILL. Nothing is left on disk.
InstanceLock::~InstanceLock() { Release(); }

void InstanceLock::Release() {
    if (fd >= 0) {
        ::close(fd);
        fd = -1;
    }
}

bool InstanceLock::Acquire(const std::string& name) {
    Release();
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    // sun_path[0] stays 0: the abstract namespace. Longer names are cut,
    // which keeps them distinct here (a 40-digit id fits easily).
    const size_t room = sizeof(address.sun_path) - 1;
    const size_t length = name.size() < room ? name.size() : room;
    std::memcpy(address.sun_path + 1, name.data(), length);
    const socklen_t size = static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + 1 + length);

    int s = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (s < 0) return false;
    if (::bind(s, reinterpret_cast<sockaddr*>(&address), size) != 0) {
        ::close(s);
        return false;
    }
    fd = s;
    return true;
}
