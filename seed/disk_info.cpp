#include "seed/disk_info.h"

#include "log/c_handle.h"
#include "platform/drive_identity_reader.h"
#include "platform/network_adapters.h"

#include <wx/datetime.h>
#include <wx/log.h>

#include <cstdio>
#include <cstring>
#include <memory>

const char* const diskInfo::kTraceMask = "diskinfo";

namespace {

constexpr size_t kTextLimit = 1023;  // the texts are kept like 1024-character buffers
constexpr int kMaxDrives = 16;
constexpr int64_t kPeta = 1000000000000000LL;  // 10^15

bool IsAsciiAlnum(char c) { return (c >= '0' && c <= '9') || (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); }

bool StartsWithNoCase(const std::string& text, const char* prefix) {
    const size_t length = std::strlen(prefix);
    if (text.size() < length) return false;
    for (size_t i = 0; i < length; ++i) {
        const auto lower = [](char c) { return (c >= 'A' && c <= 'Z') ? char(c - 'A' + 'a') : c; };
        if (lower(text[i]) != lower(prefix[i])) return false;
    }
    return true;
}

bool Contains(const std::string& text, const char* part) { return text.find(part) != std::string::npos; }

std::string Limited(const std::string& text) { return text.substr(0, kTextLimit); }

std::string ResultText(bool result) { return "Result (" + std::to_string(result ? 1 : 0) + ")"; }

}  // namespace

diskInfo::diskInfo(int mode, const std::string& folder, const std::string& root)
    : traceMode(mode), systemRoot(root) {
    if (!folder.empty()) traceFolder = folder.substr(0, 259);
}

diskInfo::~diskInfo() = default;

void diskInfo::Trace(const std::string& label, const std::string& value) const {
    if (traceMode != 1 && traceMode != 2) return;
    const std::string line = (label + " : " + value).substr(0, 1023);
    if (traceMode == 1) {
        wxLogTrace(kTraceMask, "%s", line.c_str());
        return;
    }
    std::string folder = traceFolder;
    if (!folder.empty() && folder.back() != '/') folder += '/';
    const wxDateTime now = wxDateTime::Now();
    const std::string path = folder + "PII-" + now.Format("%Y-%m-%d").ToStdString() + ".log";
    CHandle<std::FILE, std::fclose> file(std::fopen(path.c_str(), "ab"));
    if (!file) return;
    std::fprintf(file.get(), "\r\n%s> %s", now.Format("%H:%M:%S").ToStdString().c_str(), line.c_str());
}

// ATA keeps the first character of each pair in the high byte of the word, so the bytes 44 57 give
// "WD". The text ends at the first zero and loses trailing blanks; leading blanks stay, which
// matters in AcceptTexts. block must reach to the end of lastWord.
std::string diskInfo::WordsToText(const unsigned char* block, int firstWord, int lastWord) {
    std::string text;
    for (int word = firstWord; word <= lastWord; ++word) {
        const unsigned char low = block[2 * word];
        const unsigned char high = block[2 * word + 1];
        text += static_cast<char>(high);
        text += static_cast<char>(low);
    }
    const size_t zero = text.find('\0');
    if (zero != std::string::npos) text.resize(zero);
    while (!text.empty() && (text.back() == ' ' || (text.back() >= '\t' && text.back() <= '\r'))) text.pop_back();
    return text;
}

// Takes the first usable serial and refuses later ones until ReadComputerId clears the texts. A
// serial padded on the left begins with blanks, so index 19, the last of its 20 characters, may
// vouch for it instead. A refusal changes nothing.
bool diskInfo::AcceptTexts(const std::string& serial, const std::string& model) {
    if (serial.empty() || !serialNumber.empty()) return false;
    // The first or the twentieth character must be a letter or a digit.
    const bool usable = IsAsciiAlnum(serial[0]) || (serial.size() > 19 && IsAsciiAlnum(serial[19]));
    if (!usable) return false;
    serialNumber = Limited(serial);
    modelNumber = Limited(model);
    return true;
}

bool diskInfo::AcceptIdentify(const unsigned char* block, int drive) {
    const std::string serial = WordsToText(block, 10, 19);
    const std::string model = WordsToText(block, 27, 46);
    const std::string revision = WordsToText(block, 23, 26);
    const auto word = [block](int index) { return uint32_t(block[2 * index]) | (uint32_t(block[2 * index + 1]) << 8); };
    uint64_t sectors = 0;
    // Bit 10 of word 83 announces 48-bit addressing; the sector count then stands in words 100 to
    // 103, lowest first, otherwise in words 60 and 61. It serves the trace only, not the id.
    if (word(83) & (1u << 10)) {
        sectors = uint64_t(word(100)) | (uint64_t(word(101)) << 16) | (uint64_t(word(102)) << 32) |
                  (uint64_t(word(103)) << 48);
    } else {
        sectors = uint64_t(word(60)) | (uint64_t(word(61)) << 16);
    }
    const char* type = (word(0) & 0x80) ? "Removable" : (word(0) & 0x40) ? "Fixed" : "Unknown";
    Trace("Drive", std::to_string(drive));
    Trace("Drive Model Number", model);
    Trace("Drive Serial Number", serial);
    Trace("Drive Controller Revision Number", revision);
    Trace("Drive Type", type);
    Trace("Drive Size", std::to_string(sectors * 512));
    Trace("Controller Buffer Size on Drive", std::to_string(uint64_t(word(21)) * 512));
    return AcceptTexts(serial, model);
}

bool diskInfo::ReadPhysicalDriveInNTWithAdminRights() {
    DriveIdentityReader reader(systemRoot);
    int number = 0;
    for (const std::string& drive : reader.ListDrives()) {
        if (number >= kMaxDrives) break;
        std::vector<unsigned char> block;
        if (reader.ReadIdentify(drive, block) && block.size() == 512) {
            // The block is placed 16 bytes into identifyBuffer, which must therefore hold at least
            // 528.
            std::copy(block.begin(), block.end(), identifyBuffer.begin() + 16);
            if (AcceptIdentify(identifyBuffer.data() + 16, number)) return true;
        }
        // Drives without a usable answer count too, so the limit of 16 covers failed reads as
        // well.
        ++number;
    }
    return false;
}

bool diskInfo::ReadIdeDriveAsScsiDrive() {
    // The SCSI miniport back door has no counterpart here: drives that
    // answer IDENTIFY at all do so through the first query.
    return false;
}

// Shared loop for two text sources, picked by the member pointer. A drive that cannot be read or
// whose serial AcceptTexts refuses does not end the search.
bool diskInfo::ReadDriveTexts(bool (DriveIdentityReader::*read)(const std::string&, std::string&, std::string&) const) {
    DriveIdentityReader reader(systemRoot);
    int number = 0;
    for (const std::string& drive : reader.ListDrives()) {
        if (number++ >= kMaxDrives) break;
        std::string model, serial;
        if (!(reader.*read)(drive, model, serial)) continue;
        Trace("Drive Model Number", model);
        Trace("Drive Serial Number", serial);
        if (AcceptTexts(serial, model)) return true;
    }
    return false;
}

bool diskInfo::ReadPhysicalDriveInNTWithZeroRights() { return ReadDriveTexts(&DriveIdentityReader::ReadKernelIdentity); }

bool diskInfo::ReadPhysicalDriveUsingSmart() { return ReadDriveTexts(&DriveIdentityReader::ReadDeviceDatabaseIdentity); }

// Stores its texts without AcceptTexts. Serial 0x12AB34CD on ext4 becomes VolNo-ext4-12AB-34CD; %X
// pads nothing, so 0x000A00FF ends in A-FF. ComputeComputerId looks for the leading VolNo, so a
// change of this format changes the id.
bool diskInfo::ReadLogicalVolume() {
    DriveIdentityReader reader(systemRoot);
    DriveIdentityReader::Volume volume;
    if (!reader.ReadRootVolume(volume)) return false;
    modelNumber = Limited(volume.label.empty() ? std::string("LOGICALVOLUME") : volume.label);
    // The root file system has no drive letter: the letter of the Windows
    // form "VolNo%c-%s-%X-%X" is left out.
    char serial[1024];
    if (volume.fileSystem.empty()) {
        std::snprintf(serial, sizeof serial, "VolNo-%X-%X", unsigned(volume.serial >> 16), unsigned(volume.serial & 0xFFFF));
    } else {
        std::snprintf(serial, sizeof serial, "VolNo-%s-%X-%X", volume.fileSystem.c_str(), unsigned(volume.serial >> 16),
                      unsigned(volume.serial & 0xFFFF));
    }
    serialNumber = serial;
    return true;
}

// Takes the third to sixth byte: 00 1A 2B 3C 4D 5E gives 0x2B3C4D5E. Addresses that are too short
// or give 0 are passed over. A result of 1 means the addresses could not be read, 0 that none was
// usable.
uint32_t diskInfo::GetMacNumber() const {
    NetworkAdapters adapters(systemRoot);
    std::vector<std::vector<unsigned char>> addresses;
    if (!adapters.ReadHardwareAddresses(addresses)) return 1;
    for (const std::vector<unsigned char>& address : addresses) {
        if (address.size() < 6) continue;
        const uint32_t number = (uint32_t(address[2]) << 24) | (uint32_t(address[3]) << 16) |
                                (uint32_t(address[4]) << 8) | uint32_t(address[5]);
        if (number != 0) return number;
    }
    return 0;
}

int64_t diskInfo::ComputeComputerId(const std::string& serial, const std::string& model,
                                    const std::function<uint32_t()>& macNumber) {
    // Accumulated unsigned so the 64-bit wrap is defined; read back as the
    // signed two's-complement value.
    uint64_t raw = 0;
    if (!serial.empty() && static_cast<unsigned char>(serial[0]) < 0x80) {
        size_t start = 0;
        if (StartsWithNoCase(serial, "WD-W") || StartsWithNoCase(serial, "VolN")) {
            start = 5;
        } else if (StartsWithNoCase(serial, "VBD")) {
            start = 3;
        }
        // Each character except '-' shifts the number by one decimal place and adds its value,
        // letters counting 10 to 35 in either case and other characters 0. WD-WCA12 starts at
        // index 5 and runs through 10, 101 and 1012.
        for (size_t i = start; i < serial.size(); ++i) {
            const char c = serial[i];
            if (c == '-') continue;
            raw *= 10;
            if (c >= '0' && c <= '9') {
                raw += uint64_t(c - '0');
            } else if (c >= 'A' && c <= 'Z') {
                raw += uint64_t(c - 'A' + 10);
            } else if (c >= 'a' && c <= 'z') {
                raw += uint64_t(c - 'a' + 10);
            }
        }
    }
    int64_t id = static_cast<int64_t>(raw);
    // The serial 12345678901234567890 wraps to -6101065172474983726 and leaves -1065172474983726
    // here; in group 160 the id is then 158934827525016274. An id can thus lie below its group's
    // offset.
    id %= 100 * kPeta;  // the remainder keeps the dividend's sign

    const bool modelEmpty = model.empty() || static_cast<unsigned char>(model[0]) >= 0x80;
    // The first match wins and marks in the serial come before the model, so the order of these
    // tests is part of the id. An empty model counts only when no serial mark was found. Unlike
    // the prefix test above, these comparisons heed case.
    if (Contains(serial, "VolNo")) {
        id += 111 * kPeta + int64_t(macNumber ? macNumber() : 0);
    } else if (Contains(serial, "IBM-")) {
        id += 112 * kPeta;
    } else if (Contains(serial, "MAXTOR") || Contains(serial, "Maxtor")) {
        id += 113 * kPeta;
    } else if (Contains(serial, "WDC ")) {
        id += 114 * kPeta;
    } else if (modelEmpty) {
        id += 180 * kPeta;
    } else if (Contains(model, "ST325") || Contains(model, "ST332")) {
        id += 121 * kPeta;
    } else if (Contains(model, "MCG8GC")) {
        id += 122 * kPeta;
    } else if (Contains(model, "LITEONIT")) {
        id += 123 * kPeta;
    } else if (Contains(model, "ADATA")) {
        id += 124 * kPeta;
    } else if (Contains(model, "HITACHI")) {
        id += 125 * kPeta;
    } else if (Contains(model, "Samsung SSD")) {
        id += 130 * kPeta;
    } else if (Contains(model, "SanDisk")) {
        id += 140 * kPeta;
    } else if (Contains(model, "VFRT")) {
        id += 151 * kPeta;
    } else {
        id += 160 * kPeta;
    }
    return id;
}

int64_t diskInfo::ReadComputerId() {
    modelNumber.clear();
    serialNumber.clear();

    struct Method {
        const char* label;
        bool (diskInfo::*read)();
    };
    static const Method kMethods[] = {
        {"Trying to read the drive IDs using physical access with admin rights",
         &diskInfo::ReadPhysicalDriveInNTWithAdminRights},
        {"Trying to read the drive IDs using the SCSI back door", &diskInfo::ReadIdeDriveAsScsiDrive},
        {"Trying to read the drive IDs using physical access with zero rights",
         &diskInfo::ReadPhysicalDriveInNTWithZeroRights},
        {"Trying to read the drive IDs using Smart", &diskInfo::ReadPhysicalDriveUsingSmart},
        {"Trying to read the logical volume information", &diskInfo::ReadLogicalVolume},
    };
    // The first success decides which texts make the id, so reordering the table can change it. An
    // exception counts as a failure, and the next method still gets its turn.
    for (const Method& method : kMethods) {
        bool result = false;
        try {
            result = (this->*method.read)();
        } catch (...) {
            result = false;
        }
        Trace(method.label, ResultText(result));
        if (result) break;
    }

    // If no method succeeded both texts are empty and the id is exactly 180 x 10^15. The callback
    // puts off reading the network adapters until a VolNo serial needs them.
    const int64_t id = ComputeComputerId(serialNumber, modelNumber, [this]() { return GetMacNumber(); });
    Trace("Hard Drive Serial Number___________", serialNumber);
    Trace("Hard Drive Model Number___________", modelNumber);
    Trace("Computer ID_______________________", std::to_string(id));
    return id;
}
