/*
 * Checks SizeThread::VolumesOf against one invented package held as parallel lists, where the same
 * index gives a file's path, url and size, by asking for one archive name at a time and comparing
 * the sizes found, in order.
 */
#include "download/size_thread.h"

#include "support/wx_environment.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

auto* const kEnv = ::testing::AddGlobalTestEnvironment(new WxBaseEnvironment);

// The volumes of an archive are found among the package's files by the
// names the extraction gives them, with each one's url and size.
TEST(SizeThreadTest, VolumesOfAnArchiveAmongThePackage) {
    const std::vector<wxString> paths = {"/g/a.zip", "/g/b.ZIP.001", "/g/b.ZIP.002", "/g/b.ZIP.003",
                                         "/g/c.zip.001", "/g/c.zip.003", "/g/d.zip.001", "/g/d.zip.002"};
    std::vector<wxString> urls;
    for (const wxString& path : paths) urls.push_back("http://h" + path);
    const std::vector<double> sizes = {10, 1, 2, 3, 4, 5, 6, 0};
    struct Case {
        const char* name;
        wxString archive;
        std::vector<double> sizes;  // of the volumes found
    };
    // c.zip.002 is absent, so c.zip.003 with its size of 5 is not reached and only {4} comes back.
    // d.zip.002 has size 0, which empties the result although d.zip.001 has size 6.
    const Case cases[] = {
        {"a file alone", "/g/a.zip", {10}},
        {"three volumes, the extension in capitals", "/g/b.ZIP.001", {1, 2, 3}},
        {"a gap ends the volumes", "/g/c.zip.001", {4}},
        {"a volume without a size: none", "/g/d.zip.001", {}},
        {"not in the package", "/g/e.zip", {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::vector<SizeThread::Volume> volumes = SizeThread::VolumesOf(c.archive, paths, urls, sizes);
        std::vector<double> found;
        for (const SizeThread::Volume& v : volumes) {
            found.push_back(static_cast<double>(v.size));
            // Catches a volume paired with another file's url.
            EXPECT_EQ(v.url, "http://h" + v.path);
        }
        EXPECT_EQ(found, c.sizes);
    }
}

}  // namespace
