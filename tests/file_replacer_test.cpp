// A replacement cut short by a kill leaves its copy beside the file; only
// those copies are deleted afterwards, nothing else of the folder.

#include "platform/file_replacer.h"
#include "support/temp_dir.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <set>
#include <string>

namespace {

bool Exists(const std::string& path) {
    struct stat info {};
    return ::stat(path.c_str(), &info) == 0;
}

TEST(FileReplacer, RemovesOnlyWhatACutReplacementLeft) {
    TempDir dir;
    const std::string path = dir.File("big.bin.verified");
    ASSERT_TRUE(FileReplacer::Replace(path, "state", 5, 0666).empty());
    struct Case {
        const char* name;
        bool removed;
    } const cases[] = {
        {"big.bin.verified.29EB13", true},  // as GLib names its copy
        {"big.bin.verified.abcdef", true},
        {"big.bin.verified.29EB1", false},    // not six
        {"big.bin.verified.29EB134", false},  // not six
        {"big.bin.verified.29-B13", false},   // not letters and digits
        {"big.bin.29EB13", false},            // another file's
        {"big.bin.verified", false},          // the file itself
        {"other.verified.29EB13", false},
    };
    for (const Case& c : cases) {
        if (std::string(c.name) != "big.bin.verified") dir.Write(c.name, "x");
    }
    EXPECT_EQ(FileReplacer::RemoveLeftovers(path), 2);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(Exists(dir.File(c.name)), !c.removed);
    }
    EXPECT_EQ(FileReplacer::RemoveLeftovers(dir.File("missing/none")), 0) << "a folder that is not there";
}

}  // namespace
