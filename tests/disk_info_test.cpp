// The machine identity: the computer id scheme against values computed
// outside the product, the IDENTIFY block rules, and the Linux readers
// against a fake system tree.

#include "config/game_config.h"
#include "platform/drive_identity_reader.h"
#include "platform/network_adapters.h"
#include "seed/client_info_filler.h"
#include "seed/disk_info.h"
#include "support/temp_dir.h"
#include "support/wx_environment.h"

#include <gtest/gtest.h>

#include <cstring>

namespace {

// Registered during static initialisation, before the tests run. GoogleTest takes ownership of the
// environment and deletes it.
auto* const kEnv = ::testing::AddGlobalTestEnvironment(new WxBaseEnvironment);

// The serial is read as a number in which each character multiplies by ten and then adds its
// value, with letters counting from A = 10: "S1" gives 28 * 10 + 1 = 281. Hyphens are left out
// altogether, while other punctuation and blanks multiply and add nothing. In "wd-wabc" the prefix
// and the "a" are skipped, and "bc" gives 11 * 10 + 12 = 122.
TEST(DiskInfoTest, ComputerIdScheme) {
    struct Case {
        const char* serial;
        const char* model;
        uint32_t mac;
        // The id is the signed 64-bit serial value modulo 10^17, plus a bucket times 10^15. Twenty
        // nines wrap to 7766279631452241919, the remainder is 66279631452241919, and bucket 121
        // makes it 187279631452241919. Nineteen nines wrap to a negative value with the remainder
        // -46744073709551617, so bucket 160 ends at 113255926290448383.
        int64_t id;
    } cases[] = {
        {"WD-WCC4E1234567", "WDC WD10EZEX", 0, 160000012541234567LL},  // WD-W and one more character skipped
        {"wd-wabc", "X", 0, 160000000000000122LL},                      // any case
        {"VBD12-34", "Samsung SSD 860", 0, 130000000000001234LL},       // VBD skipped, hyphens ignored
        {"AB.C 1", "ST3250310AS", 0, 121000000001111201LL},             // punctuation and spaces still multiply
        {"ZZZZZZZZZZZZZZZZZZZZZZ", "HITACHI HTS5416", 0, 177381509154082357LL},  // wraps in 64 bits
        {"99999999999999999999", "ST3320", 0, 187279631452241919LL},
        {"9999999999999999999", "X", 0, 113255926290448383LL},          // negative remainder: below the offset
        {"VolNo-ext4-1A2B-3C4D", "LOGICALVOLUME", 0xA1B2C3, 111001759430911312LL},
        {"VolNo-1A2B-3C4D", "root", 0, 111000000020314253LL},
        {"IBM-12345", "M", 0, 112000000193212345LL},
        {"Maxtor 7L300S0", "M", 0, 113233616709130280LL},
        {"X MAXTOR", "M", 0, 113000000332336167LL},
        {"WDC WD-123", "M", 0, 114000003342333123LL},
        {"12345", "", 0, 180000000000012345LL},
        {"12345", "\xc3x", 0, 180000000000012345LL},  // a model starting above 0x7F counts as empty
        {"S1", "MCG8GC256", 0, 122000000000000281LL},
        {"S1", "LITEONIT LCS", 0, 123000000000000281LL},
        {"S1", "ADATA SU800", 0, 124000000000000281LL},
        {"S1", "SanDisk SSD", 0, 140000000000000281LL},
        {"S1", "VFRT-1", 0, 151000000000000281LL},
        {"\xc3\xa9" "abc", "SanDisk", 0, 140000000000000000LL},  // serial above 0x7F: raw value 0
        {"", "X", 0, 160000000000000000LL},
        {"", "", 0, 180000000000000000LL},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.serial) + " / " + c.model);
        bool asked = false;
        // The adapter number is added to the serial value. "VolNo-ext4-1A2B-3C4D" gives
        // 1759420314253, and 0xA1B2C3 = 10597059 raises it to 1759430911312, the part after bucket
        // 111.
        const int64_t id = diskInfo::ComputeComputerId(c.serial, c.model, [&]() {
            asked = true;
            return c.mac;
        });
        EXPECT_EQ(id, c.id);
        EXPECT_EQ(asked, std::strstr(c.serial, "VolNo") != nullptr);  // the adapters only for volume serials
    }
}

// An IDENTIFY block with the texts in ATA word order (high byte first).
std::vector<unsigned char> IdentifyBlock(const std::string& serial, const std::string& model) {
    std::vector<unsigned char> block(512, 0);
    auto put = [&](int firstWord, int words, std::string text) {
        // Pads short texts with blanks to the full field, as drives do, and cuts longer ones.
        text.resize(size_t(words) * 2, ' ');
        for (int w = 0; w < words; ++w) {
            // The first character of each pair goes to the odd byte. A serial starting with "WD"
            // at word 10 puts "W" in byte 21 and "D" in byte 20, so a reader that does not swap
            // the bytes would see "DW".
            block[2 * (firstWord + w) + 1] = static_cast<unsigned char>(text[2 * w]);
            block[2 * (firstWord + w)] = static_cast<unsigned char>(text[2 * w + 1]);
        }
    };
    // The fields are 20 characters of serial from word 10, 40 of model from word 27 and 8 of
    // firmware from word 23; they do not overlap.
    put(10, 10, serial);
    put(27, 20, model);
    put(23, 4, "FW01");
    block[0] = 0x40;  // fixed
    return block;
}

// A usable first character is enough, and so is a usable 20th one, the last of the field. "   ABC"
// has blanks in both places after padding and is refused, while eight blanks and twelve characters
// fill the field exactly and pass.
TEST(DiskInfoTest, IdentifyBlocksAreAcceptedByTheirSerial) {
    struct Case {
        const char* name;
        std::string serial;
        bool accepted;
        // Leading blanks stay in the kept serial, and the padding at the end is removed.
        const char* keptSerial;
    } cases[] = {
        {"plain", "WD-WMAYP0123456", true, "WD-WMAYP0123456"},
        {"leading blanks, 20th character usable", "        ABCDEFGH1234", true, "        ABCDEFGH1234"},
        {"leading blanks, short", "   ABC", false, ""},
        {"empty", "", false, ""},
        {"punctuation first", "#12345", false, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // A new object for each case, because one that has accepted a serial refuses the next
        // block.
        diskInfo info;
        const std::vector<unsigned char> block = IdentifyBlock(c.serial, "ST3320620AS");
        EXPECT_EQ(info.AcceptIdentify(block.data(), 0), c.accepted);
        EXPECT_EQ(info.GetSerialNumber(), c.keptSerial);
        // A refused block leaves no model behind either, although its model field was filled.
        EXPECT_EQ(info.GetModelNumber(), c.accepted ? "ST3320620AS" : "");
    }
    // A serial is kept once: the second drive does not replace the first.
    diskInfo info;
    const std::vector<unsigned char> first = IdentifyBlock("AAA111", "First");
    const std::vector<unsigned char> second = IdentifyBlock("BBB222", "Second");
    EXPECT_TRUE(info.AcceptIdentify(first.data(), 0));
    // This block would be accepted by an empty object; here it is refused and must not overwrite
    // the model.
    EXPECT_FALSE(info.AcceptIdentify(second.data(), 1));
    EXPECT_EQ(info.GetModelNumber(), "First");
    // The last word is included: 23 to 26 are four words, eight characters, of which the trailing
    // blanks are dropped.
    EXPECT_EQ(diskInfo::WordsToText(first.data(), 23, 26), "FW01");
}

// The readers take a root folder in front of their system paths, so the tests can build a machine
// from plain files. The tree starts empty, and each test writes just the sources it wants to be
// found.
class FakeSystem : public ::testing::Test {
protected:
    void Disk(const std::string& name, const std::string& majorMinor, const std::string& model, const std::string& serial) {
        root.Write("sys/block/" + name + "/device/model", model);
        // An empty serial writes no file at all, so the reader meets a missing attribute, not a
        // blank one.
        if (!serial.empty()) root.Write("sys/block/" + name + "/device/serial", serial);
        root.Write("sys/block/" + name + "/dev", majorMinor + "\n");
        root.Write("sys/block/" + name + "/removable", "0\n");
    }
    // The device number ties the two trees together: a disk with "8:0" in its dev file has its
    // database entry in run/udev/data/b8:0.
    void Udev(const std::string& majorMinor, const std::string& lines) { root.Write("run/udev/data/b" + majorMinor, lines); }
    void RootMount() {
        // Only the middle line is mounted at "/". Its 8:2 leads to the database entry below; the
        // lines for /proc and /run must be passed over.
        root.Write("proc/self/mountinfo",
                   "22 1 0:21 / /proc rw,nosuid - proc proc rw\n"
                   "25 1 8:2 / / rw,relatime shared:1 - ext4 /dev/sda2 rw\n"
                   "30 25 0:26 / /run rw - tmpfs tmpfs rw\n");
        // The plain and the encoded label differ on purpose: the readers are expected to return
        // "root fs", which only the encoded one can give.
        Udev("8:2", "S:disk/by-uuid/1a2b3c4d\nE:ID_FS_LABEL=rootfs\nE:ID_FS_LABEL_ENC=root\\x20fs\nE:ID_FS_TYPE=ext4\n"
                    "E:ID_FS_UUID=1a2b3c4d-5e6f-4711-8899-aabbccddeeff\n");
    }
    void Adapter(const std::string& name, int index, int type, const std::string& address) {
        root.Write("sys/class/net/" + name + "/ifindex", std::to_string(index) + "\n");
        root.Write("sys/class/net/" + name + "/type", std::to_string(type) + "\n");
        root.Write("sys/class/net/" + name + "/address", address + "\n");
    }
    // Block devices that must not be listed as drives: one without a device folder and one marked
    // removable.
    void Noise() {
        root.Write("sys/block/loop0/dev", "7:0\n");  // no device behind it
        root.Write("sys/block/sr0/device/model", "DVD-ROM\n");
        root.Write("sys/block/sr0/removable", "1\n");
    }

    TempDir root;
};

TEST_F(FakeSystem, ReadersFindDrivesVolumeAndAdapters) {
    Noise();
    Disk("sdb", "8:16", "Second", "");
    Disk("sda", "8:0", "WDC WD10EZEX-00B  \n", "");
    Disk("nvme0n1", "259:0", "Samsung SSD 970 EVO 500GB \n", "  S46ENX0K123456 \n");
    Udev("8:0", "E:ID_MODEL=WDC_WD10EZEX-00B\nE:ID_MODEL_ENC=WDC\\x20WD10EZEX-00B\\x20\\x20\nE:ID_SERIAL_SHORT=WD-WCC4E1234567\n");
    RootMount();

    DriveIdentityReader reader(root.Path());
    // The expected order is neither that of writing, where sdb came first, nor alphabetical, where
    // nvme0n1 would lead. It agrees with the device numbers 8:0, 8:16 and 259:0.
    EXPECT_EQ(reader.ListDrives(), (std::vector<std::string>{"sda", "sdb", "nvme0n1"}));
    std::string model, serial;
    EXPECT_TRUE(reader.ReadKernelIdentity("nvme0n1", model, serial));
    EXPECT_EQ(model, "Samsung SSD 970 EVO 500GB");
    EXPECT_EQ(serial, "S46ENX0K123456");
    EXPECT_TRUE(reader.ReadDeviceDatabaseIdentity("sda", model, serial));
    // Comes from the encoded name, with \x20 turned into blanks and those at the end removed; the
    // plain entry has an underscore instead.
    EXPECT_EQ(model, "WDC WD10EZEX-00B");
    EXPECT_EQ(serial, "WD-WCC4E1234567");
    // sdb has no database entry, so there is nothing to answer from.
    EXPECT_FALSE(reader.ReadDeviceDatabaseIdentity("sdb", model, serial));
    std::vector<unsigned char> block;
    EXPECT_FALSE(reader.ReadIdentify("sda", block));  // no device node in the fake tree

    DriveIdentityReader::Volume volume;
    ASSERT_TRUE(reader.ReadRootVolume(volume));
    EXPECT_EQ(volume.label, "root fs");
    EXPECT_EQ(volume.fileSystem, "ext4");
    // The first eight hex digits of the file system's UUID, read as one number.
    EXPECT_EQ(volume.serial, 0x1a2b3c4du);

    std::vector<std::vector<unsigned char>> addresses;
    // There is no network folder in the tree yet, and that counts as a failure, not as an empty
    // list.
    EXPECT_FALSE(NetworkAdapters(root.Path()).ReadHardwareAddresses(addresses));
    Adapter("lo", 1, 772, "00:00:00:00:00:00");
    Adapter("wlan0", 3, 1, "00:00:00:00:00:00");
    Adapter("eth0", 2, 1, "52:54:00:12:34:56");
    Adapter("tun0", 4, 65534, "");
    ASSERT_TRUE(NetworkAdapters(root.Path()).ReadHardwareAddresses(addresses));
    // Loopback is left out. The others follow their interface index, so eth0 with 2 comes before
    // wlan0 with 3, although it was written later. tun0 keeps its place with an empty address.
    ASSERT_EQ(addresses.size(), 3u);
    EXPECT_EQ(addresses[0], (std::vector<unsigned char>{0x52, 0x54, 0x00, 0x12, 0x34, 0x56}));
    EXPECT_TRUE(addresses[2].empty());
}

TEST_F(FakeSystem, ComputerIdComesFromTheFirstSourceThatAnswers) {
    Noise();
    Disk("sda", "8:0", "WDC WD10EZEX-00B", "");
    Udev("8:0", "E:ID_MODEL_ENC=WDC\\x20WD10EZEX-00B\nE:ID_SERIAL_SHORT=WD-WCC4E1234567\n");
    RootMount();
    {
        // The device database answers for sda (the kernel gives no serial).
        diskInfo info(0, "", root.Path());
        // The null callback is fine because this serial does not contain "VolNo", so the adapter
        // number is not asked for.
        EXPECT_EQ(info.ReadComputerId(), diskInfo::ComputeComputerId("WD-WCC4E1234567", "WDC WD10EZEX-00B", nullptr));
        EXPECT_EQ(info.GetSerialNumber(), "WD-WCC4E1234567");
    }
    // sda and its database entry stay in place, so the next reading shows that a kernel serial on
    // another drive wins over them.
    Disk("vda", "254:0", "", "BHYVE-1234-5678");
    {
        // A serial the kernel publishes comes first; the model may be empty.
        diskInfo info(0, "", root.Path());
        EXPECT_EQ(info.ReadComputerId(), diskInfo::ComputeComputerId("BHYVE-1234-5678", "", nullptr));
        EXPECT_EQ(info.GetSerialNumber(), "BHYVE-1234-5678");
        EXPECT_EQ(info.GetModelNumber(), "");

        GameConfig config;
        ClientInfoFiller::FillClientInfo(config, root.Path());
        // The empty model selects bucket 180, whatever the serial adds here.
        EXPECT_GE(config.GetClientInfo().computerId, 180000000000000000LL);
        EXPECT_EQ(config.GetClientInfo().drive, "(BHYVE-1234-5678)");
        EXPECT_FALSE(config.GetClientInfo().language.empty());
    }
}

// No drive is listed, so the identity is made from the root volume: the serial from the file
// system type and the UUID's first digits, the model from the label.
TEST_F(FakeSystem, VolumeFallbackWithTheAdapterNumber) {
    Noise();
    RootMount();
    Adapter("lo", 1, 772, "00:00:00:00:00:00");
    Adapter("eth1", 3, 1, "00:00:00:00:00:00");  // number 0: skipped
    Adapter("eth0", 2, 1, "52:54:00:12:34:56");
    diskInfo info(0, "", root.Path());
    const int64_t id = info.ReadComputerId();
    EXPECT_EQ(info.GetSerialNumber(), "VolNo-ext4-1A2B-3C4D");
    EXPECT_EQ(info.GetModelNumber(), "root fs");
    EXPECT_EQ(info.GetMacNumber(), 0x00123456u);
    // The volume serial alone is worth 1759420314253; the adapter number 0x00123456 = 1193046
    // raises that to 1759421507299 before the bucket is added.
    EXPECT_EQ(id, diskInfo::ComputeComputerId("VolNo-ext4-1A2B-3C4D", "root fs", [] { return 0x00123456u; }));

    GameConfig config;
    ClientInfoFiller::FillClientInfo(config, root.Path());
    EXPECT_EQ(config.GetClientInfo().computerId, id);
    // A volume serial is not shown as a drive; a dash takes its place.
    EXPECT_EQ(config.GetClientInfo().drive, "-");
}

TEST_F(FakeSystem, NothingReadableGivesTheEmptyModelBucket) {
    diskInfo info(0, "", root.Path());
    // An empty serial is worth 0 and an empty model selects bucket 180, so only the bucket is
    // left.
    EXPECT_EQ(info.ReadComputerId(), 180000000000000000LL);
    EXPECT_EQ(info.GetSerialNumber(), "");
    EXPECT_EQ(info.GetModelNumber(), "");
    EXPECT_EQ(info.GetMacNumber(), 1u);  // the adapter list cannot be read
    // Creates the network folder with loopback alone. The same object then answers differently, so
    // the number is read again on each of these calls: 1 stands for an unreadable list and 0 for
    // one without a usable adapter.
    root.Write("sys/class/net/lo/type", "772\n");
    EXPECT_EQ(info.GetMacNumber(), 0u);  // no adapter besides loopback

    GameConfig config;
    ClientInfoFiller::FillClientInfo(config, root.Path());
    EXPECT_EQ(config.GetClientInfo().computerId, 180000000000000000LL);
    EXPECT_EQ(config.GetClientInfo().drive, "()");
}

TEST_F(FakeSystem, TraceModeTwoAppendsToADailyFile) {
    TempDir traces;
    diskInfo info(2, traces.Path(), root.Path());
    // Called for the trace it writes; the tree is empty, so the log must show the volume attempt
    // with result 0 and the id of the empty bucket.
    info.ReadComputerId();
    const std::string name = "PII-" + wxDateTime::Now().Format("%Y-%m-%d").ToStdString() + ".log";
    const std::string text = traces.Read(name);
    EXPECT_NE(text.find("> Trying to read the logical volume information : Result (0)"), std::string::npos) << text;
    EXPECT_NE(text.find("> Computer ID_______________________ : 180000000000000000"), std::string::npos);
    // The file has to open with a line break, since a match is possible only at position 0.
    EXPECT_EQ(text.rfind("\r\n", 0), 0u);
}

TEST(DiskInfoMachineTest, TheRealMachineGivesAnId) {
    // Whatever this machine offers, the reading ends with an id in one of
    // the buckets and never fails.
    diskInfo info;
    const int64_t id = info.ReadComputerId();
    // The remainder stays above -10^17, so even bucket 111, the lowest in the table above, leaves
    // more than 11 * 10^15.
    EXPECT_GT(id, 10000000000000000LL);
    EXPECT_LT(id, 190000000000000000LL);
}

}  // namespace
