/*
 * Gathers identity texts for disks and for the root file system from sysfs, the udev database and
 * mountinfo below one root folder, plus an ioctl on the device node. ListDrives supplies bare
 * names such as sda, which the three per-drive readers take; those are separate sources that do
 * not call each other, so the caller picks the order. The database reader and ReadRootVolume both
 * turn a major:minor pair into a property list through ReadDeviceProperties. A file that cannot be
 * read becomes an empty text or a false answer.
 */
#include "platform/drive_identity_reader.h"

#include "platform/unique_fd.h"

#include <fcntl.h>
#include <linux/hdreg.h>
#include <sys/ioctl.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>

namespace {

namespace fs = std::filesystem;

// A missing or unreadable file gives the same empty text as an empty one, so callers judge by the
// content alone.
std::string ReadText(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) return std::string();
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

// Sysfs values end in a newline and identity texts may be padded with blanks. A text of nothing
// but blanks comes back empty, which the callers take as no value.
std::string Trim(const std::string& text) {
    const auto space = [](unsigned char c) { return std::isspace(c) != 0; };
    size_t begin = 0;
    size_t end = text.size();
    while (begin < end && space(static_cast<unsigned char>(text[begin]))) ++begin;
    while (end > begin && space(static_cast<unsigned char>(text[end - 1]))) --end;
    return text.substr(begin, end - begin);
}

// "\x20" escapes of the device database.
std::string Unescape(const std::string& text) {
    std::string out;
    for (size_t i = 0; i < text.size(); ++i) {
        // The bound i + 3 < size keeps both digits inside the text: "\x20" at offset 0 needs a
        // size of 4. It becomes the byte 32, a space, and i skips the three extra characters. An
        // incomplete or non-hex escape is copied as it stands.
        if (text[i] == '\\' && i + 3 < text.size() && text[i + 1] == 'x' && std::isxdigit(static_cast<unsigned char>(text[i + 2])) &&
            std::isxdigit(static_cast<unsigned char>(text[i + 3]))) {
            out += static_cast<char>(std::strtoul(text.substr(i + 2, 2).c_str(), nullptr, 16));
            i += 3;
        } else {
            out += text[i];
        }
    }
    return out;
}

// The kernel's naming order: sda..sdz, then sdaa; nvme9n1 before nvme10n1.
bool DriveOrder(const std::string& a, const std::string& b) {
    // Length goes first because plain text order would put sdaa before sdz.
    if (a.size() != b.size()) return a.size() < b.size();
    return a < b;
}

}  // namespace

DriveIdentityReader::DriveIdentityReader(const std::string& rootFolder) : root(rootFolder) {}

// relative must not begin with a slash: joining an absolute path would discard root and read the
// real system.
std::string DriveIdentityReader::Path(const std::string& relative) const { return (fs::path(root) / relative).string(); }

std::vector<std::string> DriveIdentityReader::ListDrives() const {
    std::vector<std::string> drives;
    std::error_code ec;
    fs::directory_iterator it(Path("sys/block"), ec);
    if (ec) return drives;
    // An error while iterating ends the scan, and the drives found until then are still returned,
    // sorted.
    for (; it != fs::directory_iterator(); it.increment(ec)) {
        if (ec) break;
        const fs::path block = it->path();
        const std::string name = block.filename().string();
        std::error_code exists;
        // Loop, RAM and mapped devices have no device behind them.
        if (!fs::exists(block / "device", exists)) continue;
        // A missing flag reads as empty rather than "1", so such a drive stays in the list.
        if (Trim(ReadText(block / "removable")) == "1") continue;
        drives.push_back(name);
    }
    std::sort(drives.begin(), drives.end(), DriveOrder);
    return drives;
}

bool DriveIdentityReader::ReadIdentify(const std::string& drive, std::vector<unsigned char>& block) const {
    UniqueFd device(::open(Path("dev/" + drive).c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC));
    if (device.Get() < 0) return false;
    unsigned char identify[512] = {};
    if (::ioctl(device.Get(), HDIO_GET_IDENTITY, identify) != 0) return false;
    // Assigned only after the request succeeded, so a failed call leaves the caller's block as it
    // was.
    block.assign(identify, identify + sizeof identify);
    return true;
}

bool DriveIdentityReader::ReadKernelIdentity(const std::string& drive, std::string& model, std::string& serial) const {
    const fs::path block = Path("sys/block/" + drive);
    model = Trim(ReadText(block / "device/model"));
    serial = Trim(ReadText(block / "device/serial"));
    // Paravirtual disks publish their serial beside the block device.
    if (serial.empty()) serial = Trim(ReadText(block / "serial"));
    // One text is enough for success, so the other may still be empty. Both outputs are
    // overwritten even when the answer is false.
    return !model.empty() || !serial.empty();
}

bool DriveIdentityReader::ReadDeviceProperties(const std::string& majorMinor,
                                               std::vector<std::pair<std::string, std::string>>& out) const {
    if (majorMinor.empty()) return false;
    std::ifstream in(Path("run/udev/data/b" + majorMinor));
    if (!in) return false;
    std::string line;
    while (std::getline(in, line)) {
        if (line.compare(0, 2, "E:") != 0) continue;
        const size_t equals = line.find('=');
        if (equals == std::string::npos) continue;
        // In "E:ID_FS_TYPE=ext4" the equals sign is at 12, so substr(2, 10) gives ID_FS_TYPE and
        // the rest is ext4. Splitting at the first sign keeps later ones in the value.
        out.emplace_back(line.substr(2, equals - 2), line.substr(equals + 1));
    }
    return true;
}

bool DriveIdentityReader::ReadDeviceDatabaseIdentity(const std::string& drive, std::string& model,
                                                     std::string& serial) const {
    std::vector<std::pair<std::string, std::string>> properties;
    // Failing here leaves model and serial untouched; past this point both are rewritten.
    if (!ReadDeviceProperties(Trim(ReadText(Path("sys/block/" + drive + "/dev"))), properties)) return false;
    std::string encodedModel, plainModel;
    serial.clear();
    for (const auto& property : properties) {
        if (property.first == "ID_MODEL_ENC") encodedModel = Trim(Unescape(property.second));
        if (property.first == "ID_MODEL") plainModel = Trim(property.second);
        if (property.first == "ID_SERIAL_SHORT") serial = Trim(property.second);
    }
    // The encoded form wins wherever it stands in the list, since udev replaces blanks in ID_MODEL
    // with underscores.
    model = encodedModel.empty() ? plainModel : encodedModel;
    return !model.empty() || !serial.empty();
}

bool DriveIdentityReader::ReadRootVolume(Volume& volume) const {
    // mountinfo: id parent maj:min root mount-point options [optional...] - type source super-options
    std::ifstream in(Path("proc/self/mountinfo"));
    std::string line;
    std::string majorMinor;
    std::string type;
    bool found = false;
    while (std::getline(in, line)) {
        std::istringstream fields(line);
        std::string id, parent, device, mountRoot, mountPoint;
        if (!(fields >> id >> parent >> device >> mountRoot >> mountPoint) || mountPoint != "/") continue;
        std::string field;
        // The number of optional fields varies, so skip to the lone dash; the type follows it. The
        // tail "rw shared:1 - ext4" yields ext4.
        while (fields >> field && field != "-") {
        }
        std::string fileSystem;
        fields >> fileSystem;
        // The last mount on "/" is the one in use.
        majorMinor = device;
        type = fileSystem;
        found = true;
    }
    if (!found) return false;

    // Reset only once a root mount is known: a false answer leaves the caller's volume alone, a
    // true one carries over no old label or serial.
    volume = Volume();
    volume.fileSystem = type;
    std::string uuid;
    std::vector<std::pair<std::string, std::string>> properties;
    if (ReadDeviceProperties(majorMinor, properties)) {
        std::string encodedLabel;
        for (const auto& property : properties) {
            if (property.first == "ID_FS_LABEL_ENC") encodedLabel = Unescape(property.second);
            if (property.first == "ID_FS_LABEL" && volume.label.empty()) volume.label = property.second;
            if (property.first == "ID_FS_UUID") uuid = property.second;
        }
        if (!encodedLabel.empty()) volume.label = encodedLabel;
    }
    std::string hex;
    // Dashes are skipped, and eight digits fill 32 bits exactly: "1234-ABCD" gives 0x1234ABCD. A
    // UUID with fewer hex digits goes to the fallback.
    for (char c : uuid) {
        if (std::isxdigit(static_cast<unsigned char>(c))) hex += c;
        if (hex.size() == 8) break;
    }
    if (hex.size() == 8) {
        volume.serial = static_cast<uint32_t>(std::strtoul(hex.c_str(), nullptr, 16));
    } else {
        // No device database entry (a container's overlay, a network root):
        // the file system id the kernel reports.
        struct statvfs info {};
        // Path("") is the root folder itself. The cast keeps the low 32 bits; if the call fails,
        // serial stays 0 and the answer is still true.
        if (::statvfs(Path("").c_str(), &info) == 0) volume.serial = static_cast<uint32_t>(info.f_fsid);
    }
    return true;
}
