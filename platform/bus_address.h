#pragma once

#include <string>

// Where the message buses are, read from the environment each time it is
// asked, so a test can point a process at buses of its own. Never starts a
// bus: an empty answer means there is none to talk to.
class BusAddress {
public:
    // $DBUS_SESSION_BUS_ADDRESS, else the user's bus socket in
    // $XDG_RUNTIME_DIR when it exists.
    static std::string Session();
    // $DBUS_SYSTEM_BUS_ADDRESS, else the system bus socket when it exists.
    static std::string System();
};
