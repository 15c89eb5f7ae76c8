#pragma once

#include <string>
#include <vector>

// The machine's network adapters' hardware addresses, read below a root
// folder ("/" normally) so tests can hand in a fake system tree.
class NetworkAdapters {
public:
    explicit NetworkAdapters(const std::string& root = "/");

    // Addresses of every interface but loopback, in interface-index order;
    // false when the interface list cannot be read.
    bool ReadHardwareAddresses(std::vector<std::vector<unsigned char>>& addresses) const;

private:
    std::string root;
};
