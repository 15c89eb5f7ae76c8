#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

class DriveIdentityReader;

// The machine identity carried by the seed start reports: the model and
// serial texts of the first drive that answers one of the drive queries (the
// root volume when none does), turned into a 64-bit computer id whose upper
// digits group machines by drive vendor.
//
// Linux sources, tried in this order: the drive's ATA IDENTIFY block (where
// the caller may ask for it), the SCSI back door (none on Linux), the texts
// the kernel publishes, the device database, then the root file system's
// label and serial. The computer id scheme applies unchanged to whatever
// texts are found.
class diskInfo {
public:
    // traceMode 0: no trace; 1: trace lines to the trace mask kTraceMask;
    // 2: lines appended to "PII-<yyyy-MM-dd>.log" in traceFolder.
    // systemRoot: where /sys, /dev, /run and /proc are read ("/" normally).
    explicit diskInfo(int traceMode = 0, const std::string& traceFolder = "", const std::string& systemRoot = "/");
    virtual ~diskInfo();

    static const char* const kTraceMask;

    // Fills the model and serial texts and returns the computer id.
    int64_t ReadComputerId();
    const std::string& GetModelNumber() const { return modelNumber; }
    const std::string& GetSerialNumber() const { return serialNumber; }

    // The drive queries; each true when it filled both texts.
    bool ReadPhysicalDriveInNTWithAdminRights();
    bool ReadIdeDriveAsScsiDrive();
    bool ReadPhysicalDriveInNTWithZeroRights();
    bool ReadPhysicalDriveUsingSmart();
    bool ReadLogicalVolume();
    // Bytes 2 to 5 of the first adapter address that gives a non-zero
    // number, big-endian; 0 when none does, 1 when the adapters cannot be read.
    uint32_t GetMacNumber() const;

    // Takes a 512-byte IDENTIFY block: serial (words 10-19) and model (27-46)
    // are kept when the serial is usable and none was kept before.
    bool AcceptIdentify(const unsigned char* block, int drive);
    // Words first..last of an IDENTIFY block, high byte first, trailing
    // white space removed.
    static std::string WordsToText(const unsigned char* block, int firstWord, int lastWord);
    // The id scheme: the serial's letters and digits as a number (WD-W,
    // VolN and VBD prefixes skipped, hyphens ignored, wrapping in 64 bits),
    // reduced modulo 10^17, plus the vendor offset. macNumber is asked only
    // for volume serials.
    static int64_t ComputeComputerId(const std::string& serial, const std::string& model,
                                     const std::function<uint32_t()>& macNumber);

private:
    // Keeps a drive's texts under the same rule as AcceptIdentify.
    bool AcceptTexts(const std::string& serial, const std::string& model);
    void Trace(const std::string& label, const std::string& value) const;
    // Walks the drives with one of the reader's text sources.
    bool ReadDriveTexts(bool (DriveIdentityReader::*read)(const std::string&, std::string&, std::string&) const);

    std::string traceFolder;
    std::string modelNumber;
    std::string serialNumber;
    std::array<unsigned char, 528> identifyBuffer{};  // 16-byte header then the IDENTIFY block
    int traceMode;
    std::string systemRoot;
};
