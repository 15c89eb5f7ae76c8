/*
 * Lists the interfaces in sysfs, drops loopback, and returns the parsed addresses in a stable
 * order. Each interface is first collected with its index and name, then sorted, because directory
 * order is arbitrary; only the address bytes reach the caller.
 */
#include "platform/network_adapters.h"

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <tuple>

namespace {

constexpr long kLoopbackType = 772;  // ARPHRD_LOOPBACK

std::string FirstLine(const std::filesystem::path& path) {
    std::ifstream in(path);
    std::string line;
    std::getline(in, line);
    return line;
}

// "aa:bb:cc:dd:ee:ff" to bytes; empty when malformed.
std::vector<unsigned char> ParseAddress(const std::string& text) {
    std::vector<unsigned char> bytes;
    size_t pos = 0;
    while (pos < text.size()) {
        size_t end = text.find(':', pos);
        if (end == std::string::npos) end = text.size();
        const std::string part = text.substr(pos, end - pos);
        // "00:1b:2c" passes as the bytes 0, 27, 44, while an empty part, as in "00::2c", or a
        // third digit rejects the whole text. Two hex digits at most keep the value within a byte.
        if (part.empty() || part.size() > 2 || part.find_first_not_of("0123456789abcdefABCDEF") != std::string::npos)
            return {};
        bytes.push_back(static_cast<unsigned char>(std::strtoul(part.c_str(), nullptr, 16)));
        pos = end + 1;
    }
    return bytes;
}

}  // namespace

NetworkAdapters::NetworkAdapters(const std::string& rootFolder) : root(rootFolder) {}

bool NetworkAdapters::ReadHardwareAddresses(std::vector<std::vector<unsigned char>>& addresses) const {
    namespace fs = std::filesystem;
    const fs::path folder = fs::path(root) / "sys/class/net";
    std::error_code ec;
    fs::directory_iterator it(folder, ec);
    if (ec) return false;
    std::vector<std::tuple<long, std::string, std::vector<unsigned char>>> found;
    for (; it != fs::directory_iterator(); it.increment(ec)) {
        if (ec) return false;
        const fs::path interface = it->path();
        const std::string name = interface.filename().string();
        // A missing or unreadable file gives an empty line, which strtol turns into 0.
        const long type = std::strtol(FirstLine(interface / "type").c_str(), nullptr, 10);
        if (name == "lo" || type == kLoopbackType) continue;
        const long index = std::strtol(FirstLine(interface / "ifindex").c_str(), nullptr, 10);
        // An interface whose address is empty or malformed is still kept, so the result can hold
        // empty entries that callers must expect.
        found.emplace_back(index, name, ParseAddress(FirstLine(interface / "address")));
    }
    // The name breaks ties between equal indexes, for example when several are unreadable and
    // count as 0.
    std::sort(found.begin(), found.end(),
              [](const auto& a, const auto& b) { return std::tie(std::get<0>(a), std::get<1>(a)) < std::tie(std::get<0>(b), std::get<1>(b)); });
    // Cleared only now, so when the folder cannot be opened the caller's list is unchanged.
    addresses.clear();
    for (auto& entry : found) addresses.push_back(std::move(std::get<2>(entry)));
    return true;
}
