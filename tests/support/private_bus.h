#pragma once

// A message bus daemon for one test: started with its own address, ended
// with the object. Its address is empty when dbus-daemon could not start.

#include <sys/types.h>

#include <string>

class PrivateBus {
public:
    PrivateBus();
    ~PrivateBus();
    PrivateBus(const PrivateBus&) = delete;
    PrivateBus& operator=(const PrivateBus&) = delete;

    const std::string& Address() const { return address; }

private:
    std::string address;
    pid_t pid = 0;
};
