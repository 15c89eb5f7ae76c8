// The engine driver's extraction beside the download: entries come out as
// their volumes arrive, each volume goes once used up, and a kill at any
// moment costs nothing that was done.

#include "platform/unique_fd.h"
#include "support/app_process.h"
#include "support/big_zip.h"
#include "support/file_tree.h"
#include "support/server_stats.h"
#include "support/temp_dir.h"
#include "support/test_server.h"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <fcntl.h>
#include <unistd.h>
#include <zlib.h>

#include <chrono>
#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <map>
#include <memory>
#include <random>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace fs = std::filesystem;

namespace {

constexpr uint64_t kVolume = 1 << 20;

std::string Driver() {
    const char* build = std::getenv("BRAMBLETON_BUILD_DIR");
    return std::string(build ? build : ".") + "/brambleton-engine";
}

// A package cut into volumes of kVolume: small files in folders, stored and
// deflated, folder entries, two names that differ in case only, a stored
// entry over three volumes and deflated zeros. `unique`: no two names that
// a case-insensitive folder takes as one.
struct Package {
    std::vector<std::string> volumes;  // names, in order
    std::vector<std::string> names;    // the entries, in archive order
    Files tree;                        // what bsdtar extracts from it
};

Package MakePackage(const TempDir& served, int files, bool unique) {
    TempDir scratch;
    const std::string zip = scratch.File("pkg.zip");
    const std::string script = scratch.Write("make.py",
        "import zipfile, sys, random\n"
        "r = random.Random(11)\n"
        "files, unique = int(sys.argv[2]), sys.argv[3] == '1'\n"
        "with zipfile.ZipFile(sys.argv[1], 'w') as z:\n"
        "    z.writestr('game/', b'')\n"
        "    for i in range(files):\n"
        "        data = bytes(r.getrandbits(8) for _ in range(r.randrange(0, 40000)))\n"
        "        z.writestr('game/%02d/f%04d.dat' % (i % 9, i), data,\n"
        "                   zipfile.ZIP_DEFLATED if i % 3 else zipfile.ZIP_STORED)\n"
        "        if i == files // 2:\n"
        "            z.writestr(zipfile.ZipInfo('game/big.pak'), r.randbytes(3 << 20), zipfile.ZIP_STORED)\n"
        "    z.writestr('game/zeros.bin', bytes(6 << 20), zipfile.ZIP_DEFLATED)\n"
        "    z.writestr('game/Readme.txt', b'first')\n"
        "    if not unique:\n"
        "        z.writestr('game/README.TXT', b'second')\n"
        "    z.writestr('last/', b'')\n"
        "    print('\\n'.join(z.namelist()))\n");
    const std::string list = scratch.File("names.txt");
    EXPECT_EQ(std::system(("python3 " + ShellQuote(script) + " " + ShellQuote(zip) + " " + std::to_string(files) +
                           (unique ? " 1" : " 0") + " > " + ShellQuote(list))
                              .c_str()),
              0);
    Package package;
    std::ifstream names(list);
    for (std::string line; std::getline(names, line);) package.names.push_back(line);
    EXPECT_EQ(std::system(("split -b " + std::to_string(kVolume) + " -a 3 --numeric-suffixes=1 " + ShellQuote(zip) +
                           " " + ShellQuote(served.Path() + "/pkg.zip."))
                              .c_str()),
              0);
    for (int k = 1; fs::exists(served.Path() + "/pkg.zip." + std::string(k < 10 ? "00" : "0") + std::to_string(k));
         ++k)
        package.volumes.push_back("pkg.zip." + std::string(k < 10 ? "00" : "0") + std::to_string(k));
    TempDir theirs;
    EXPECT_EQ(std::system(("bsdtar -xf " + ShellQuote(zip) + " -C " + ShellQuote(theirs.Path())).c_str()), 0);
    package.tree = Tree(theirs.Path());
    return package;
}

// The bytes the folder's files take on disk (holes not counted).
uint64_t Allocated(const std::string& root) {
    uint64_t bytes = 0;
    std::error_code error;
    for (auto it = fs::recursive_directory_iterator(root, error); it != fs::recursive_directory_iterator();
         it.increment(error)) {
        if (error) break;
        struct stat info;
        if (::lstat(it->path().c_str(), &info) == 0 && S_ISREG(info.st_mode))
            bytes += static_cast<uint64_t>(info.st_blocks) * 512;
    }
    return bytes;
}

std::string ReadText(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

class InstallWhileDownloading : public ::testing::Test {
protected:
    void SetUp() override {
        if (std::system("command -v bsdtar > /dev/null 2>&1") != 0) GTEST_SKIP() << "bsdtar is not installed";
        served.Write("config.xml", "<config/>");
        server = std::make_unique<TestServer>("file_server.py", std::vector<std::string>{"--root", served.Path()});
        setenv("BRAMBLETON_PROBE_URL", server->Url("config.xml").c_str(), 1);
    }

    // The driver's arguments for the package, served with `modes`.
    std::vector<std::string> Args(const Package& package, const std::string& modes, const std::string& dir) const {
        std::vector<std::string> args = {"download", "--connections", "2", "--extract", dir};
        for (const std::string& volume : package.volumes)
            args.push_back(server->Url((modes.empty() ? "" : "_f/" + modes + "/") + volume));
        return args;
    }

    // Starts the driver with its output in `output`.
    static std::unique_ptr<AppProcess> Start(const std::vector<std::string>& args, const std::string& output) {
        std::string command = "exec " + ShellQuote(Driver());
        for (const std::string& a : args) command += " " + ShellQuote(a);
        command += " > " + ShellQuote(output) + " 2>&1";
        return std::make_unique<AppProcess>("/bin/sh", std::vector<std::string>{"-c", command},
                                            std::map<std::string, std::string>{});
    }

    TempDir served;
    std::unique_ptr<TestServer> server;
};

// The first entries are out and the first volume is gone while later ones
// still download; the tree ends as bsdtar's from the whole archive, with no
// volume and no journal left, and the folder never held much more than the
// extracted files and a few volumes.
TEST_F(InstallWhileDownloading, EntriesComeOutAsTheirVolumesArrive) {
    const Package package = MakePackage(served, 500, false);
    ASSERT_GE(package.volumes.size(), 10u);
    TempDir dir, logs;
    const std::string output = logs.File("run.txt");
    auto driver = Start(Args(package, "rate=1500000", dir.Path()), output);
    uint64_t peak = 0;
    bool firstGoneEarly = false;
    const std::string first = dir.Path() + "/" + package.volumes.front();
    const std::string last = dir.Path() + "/" + package.volumes.back();
    const auto limit = std::chrono::steady_clock::now() + std::chrono::minutes(3);
    while (driver->Running() && std::chrono::steady_clock::now() < limit) {
        peak = std::max(peak, Allocated(dir.Path()));
        struct stat info;
        const bool lastWhole = ::stat(last.c_str(), &info) == 0 &&
                               ReadText(output).find("download_complete") != std::string::npos;
        if (!fs::exists(first) && !lastWhole && ReadText(output).find("download_status") != std::string::npos)
            firstGoneEarly = true;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    ASSERT_EQ(driver->Wait(60000), 0) << ReadText(output);
    const std::string text = ReadText(output);
    EXPECT_NE(text.find("result=complete"), std::string::npos) << text;
    EXPECT_TRUE(firstGoneEarly) << "the first volume stayed until the download ended";
    // Events, not clocks: entries were written before the download's end.
    const size_t done = text.find("event=download_complete");
    const size_t written = text.find("event=uncompress_status code=26");
    ASSERT_NE(done, std::string::npos);
    ASSERT_NE(written, std::string::npos);
    EXPECT_LT(written, done) << "nothing was extracted before the download ended";
    EXPECT_EQ(Tree(dir.Path()), package.tree);
    uint64_t extracted = 0;
    for (const auto& [path, bytes] : package.tree) extracted += bytes == "dir" ? 0 : bytes.size();
    // The volume being read, one an entry runs on into, the one downloading
    // and the one fetched ahead; without extraction beside the download
    // the whole package is there at once.
    EXPECT_LE(peak, extracted + 4 * kVolume + (1 << 20)) << "peak " << peak << " extracted " << extracted;
}

// Killed (SIGKILL) at up to 20 random moments, then started again until it ends:
// the tree is bsdtar's; no volume named deleted is asked for again, and no
// file named extracted is written again.
TEST_F(InstallWhileDownloading, KilledAtRandomMomentsNothingDoneIsDoneAgain) {
    const Package package = MakePackage(served, 400, true);
    TempDir dir, logs;
    const std::string journal = dir.Path() + "/" + package.volumes.front() + ".journal";
    const std::vector<std::string> args = Args(package, "rate=600000", dir.Path());
    // Of each file the journal named, its identity when first named; of
    // each deleted volume, its GETs when first named.
    std::map<std::string, std::pair<ino_t, int64_t>> written;
    std::map<std::string, uint64_t> fetches;
    std::mt19937 random(std::random_device{}());
    std::uniform_int_distribution<int> moment(200, 2500);
    int kills = 0;
    bool finished = false;
    for (int run = 0; run < 20 && !finished; ++run) {
        auto driver = Start(args, logs.File("run" + std::to_string(run) + ".txt"));
        std::this_thread::sleep_for(std::chrono::milliseconds(moment(random)));
        if (!driver->Running()) {
            // It finished first: a new start would install anew.
            EXPECT_EQ(driver->Wait(1000), 0);
            finished = true;
            break;
        }
        driver->Kill(SIGKILL);
        driver->Wait(30000);
        ++kills;
        // Killed after its last step, the journal's removal: it was done.
        if (!fs::exists(journal) && !fs::exists(dir.Path() + "/" + package.volumes.front()) &&
            !fetches.empty()) {
            finished = true;
            break;
        }
        std::istringstream lines(ReadText(journal));
        for (std::string line; std::getline(lines, line);) {
            if (line.compare(0, 2, "e ") == 0) {
                const std::string& name = package.names.at(std::stoul(line.substr(2)));
                struct stat info;
                if (name.back() != '/' && !written.count(name) &&
                    ::stat((dir.Path() + "/" + name).c_str(), &info) == 0)
                    written[name] = {info.st_ino, info.st_mtim.tv_sec * 1000000000LL + info.st_mtim.tv_nsec};
            } else if (line.compare(0, 2, "v ") == 0) {
                const std::string& volume = package.volumes.at(std::stoul(line.substr(2)));
                if (!fetches.count(volume)) fetches[volume] = ServedCounter(*server, "/" + volume, "get");
            }
        }
    }
    EXPECT_GE(kills, 4) << "the run ended too soon to be interrupted";
    EXPECT_FALSE(written.empty()) << "no kill came after an entry was out";
    EXPECT_FALSE(fetches.empty()) << "no kill came after a volume was deleted";
    if (!finished) {
        auto last = Start(args, logs.File("last.txt"));
        ASSERT_EQ(last->Wait(180000), 0) << ReadText(logs.File("last.txt"));
    }
    EXPECT_EQ(Tree(dir.Path()), package.tree);
    for (const auto& [name, identity] : written) {
        struct stat info;
        ASSERT_EQ(::stat((dir.Path() + "/" + name).c_str(), &info), 0) << name;
        EXPECT_EQ(info.st_ino, identity.first) << name << " was written again";
        EXPECT_EQ(info.st_mtim.tv_sec * 1000000000LL + info.st_mtim.tv_nsec, identity.second)
            << name << " was written again";
    }
    std::string runs;
    for (int run = 0; run <= kills; ++run) runs += ReadText(logs.File("run" + std::to_string(run) + ".txt"));
    runs += ReadText(logs.File("last.txt"));
    for (const auto& [volume, gets] : fetches)
        EXPECT_EQ(ServedCounter(*server, "/" + volume, "get"), gets) << volume << " was fetched again";
    if (HasFailure()) {
        std::istringstream all(runs);
        for (std::string line; std::getline(all, line);)
            if (line.compare(0, 6, "event=") != 0 && line.find("Connections") == std::string::npos)
                std::cerr << line << "\n";
    }
}

// A server that does not serve ranges: the directory cannot be read ahead,
// so the archive is extracted once it is all there, as before.
TEST_F(InstallWhileDownloading, AServerThatIgnoresRangesKeepsTheOldOrder) {
    const Package package = MakePackage(served, 60, false);
    TempDir dir, logs;
    const std::string output = logs.File("run.txt");
    auto driver = Start(Args(package, "norange", dir.Path()), output);
    ASSERT_EQ(driver->Wait(120000), 0) << ReadText(output);
    const std::string text = ReadText(output);
    EXPECT_NE(text.find("Archive directory not readable by range"), std::string::npos) << text;
    const size_t done = text.find("event=download_complete");
    const size_t written = text.find("event=uncompress_status code=26");
    ASSERT_NE(done, std::string::npos);
    if (written != std::string::npos) {
        EXPECT_GT(written, done);
    }
    EXPECT_EQ(Tree(dir.Path()), package.tree);
}

// At real size: a stored entry past 4 GiB (sparse zeros, so the volumes
// take little room where they are served), thousands of small entries,
// folder entries and two names that differ in case only, in volumes of
// 1 GiB: every entry comes out with its size and CRC, and no volume, journal
// or directory is left.
TEST_F(InstallWhileDownloading, ARealSizePackagePastFourGiBComesOutWhole) {
    constexpr uint64_t kHuge = (4ull << 30) + (300ull << 20);
    BigZip zip(served.File("big.zip"), 1ull << 30);
    zip.AddStored("small/", "");
    for (int i = 0; i < 3000; ++i)
        zip.AddStored("small/" + std::to_string(i % 40) + "/f" + std::to_string(i) + ".txt",
                      std::string(static_cast<size_t>(i % 700), static_cast<char>('a' + i % 26)));
    zip.AddStored("Readme.txt", "first");
    zip.AddStored("README.TXT", "second");
    zip.AddStoredZeros("data/huge.pak", kHuge);
    zip.AddDeflatedZeros("data/zeros.bin", 64ull << 20);
    std::vector<std::string> volumes;
    for (const std::string& path : zip.Finish()) volumes.push_back(fs::path(path).filename().string());
    ASSERT_GE(volumes.size(), 5u);
    TempDir dir, logs;
    std::vector<std::string> args = {"download", "--extract", dir.Path()};
    for (const std::string& volume : volumes) args.push_back(server->Url(volume));
    const std::string output = logs.File("run.txt");
    auto driver = Start(args, output);
    ASSERT_EQ(driver->Wait(600000), 0) << ReadText(output).substr(0, 20000);
    for (const BigZip::Expected& entry : zip.Entries()) {
        SCOPED_TRACE(entry.name);
        const std::string path = dir.Path() + "/" + entry.name;
        if (entry.name.back() == '/') {
            EXPECT_TRUE(fs::is_directory(path));
            continue;
        }
        const UniqueFd file(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
        ASSERT_GE(file.Get(), 0);
        std::vector<char> buffer(8 << 20);
        uLong crc = crc32(0L, Z_NULL, 0);
        uint64_t size = 0;
        for (ssize_t n; (n = ::read(file.Get(), buffer.data(), buffer.size())) > 0;) {
            crc = crc32(crc, reinterpret_cast<const Bytef*>(buffer.data()), static_cast<uInt>(n));
            size += static_cast<uint64_t>(n);
        }
        EXPECT_EQ(size, entry.size);
        EXPECT_EQ(crc, entry.crc);
    }
    for (const auto& item : fs::directory_iterator(dir.Path())) {
        const std::string name = item.path().filename().string();
        EXPECT_TRUE(name == "small" || name == "data" || name == "Readme.txt" || name == "README.TXT") << name;
    }
}

}  // namespace
