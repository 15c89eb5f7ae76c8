#pragma once

#include <cstdint>
#include <string>
#include <vector>

// Where the machine identity comes from: the fixed disks' model and serial
// texts and the root file system's label and serial. Every path is read
// below a root folder ("/" normally) so tests can hand in a fake system tree.
class DriveIdentityReader {
public:
    struct Volume {
        std::string label;
        std::string fileSystem;
        uint32_t serial = 0;
    };

    explicit DriveIdentityReader(const std::string& root = "/");

    // The disks behind a device (no loop, RAM or mapped devices, nothing
    // removable), shorter names first, then by name (sda, ..., sdz, sdaa).
    std::vector<std::string> ListDrives() const;
    // The 512-byte ATA IDENTIFY block of a drive, where the drive answers
    // the identify request and the caller may ask it.
    bool ReadIdentify(const std::string& drive, std::vector<unsigned char>& block) const;
    // The model and serial texts the kernel publishes for the drive (trimmed).
    bool ReadKernelIdentity(const std::string& drive, std::string& model, std::string& serial) const;
    // The model and serial texts of the device database (ID_MODEL_ENC or
    // ID_MODEL, ID_SERIAL_SHORT).
    bool ReadDeviceDatabaseIdentity(const std::string& drive, std::string& model, std::string& serial) const;
    // The file system mounted at "/": label, type and a 32-bit serial (the
    // first eight hex digits of its UUID). False when no root mount is known.
    bool ReadRootVolume(Volume& volume) const;

private:
    std::string Path(const std::string& relative) const;
    // The device database properties ("E:" lines) of block device maj:min.
    bool ReadDeviceProperties(const std::string& majorMinor, std::vector<std::pair<std::string, std::string>>& out) const;

    std::string root;
};
