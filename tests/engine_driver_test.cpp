// The headless engine driver as scripts use it: its exit status, where its
// files go, and that it ends cleanly every time.

#include "download/block_map.h"
#include "support/app_process.h"
#include "support/same_file.h"
#include "support/server_stats.h"
#include "support/sha256_hex.h"
#include "support/temp_dir.h"
#include "support/test_server.h"

#include <gtest/gtest.h>

#include <dirent.h>
#include <sys/wait.h>

#include <chrono>
#include <cstring>
#include <random>
#include <sstream>
#include <csignal>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <thread>
#include <set>
#include <string>
#include <vector>

namespace {

std::string Driver() {
    const char* build = std::getenv("BRAMBLETON_BUILD_DIR");
    return std::string(build ? build : ".") + "/brambleton-engine";
}

std::string Quote(const std::string& text) { return ShellQuote(text); }

struct Outcome {
    bool exited = false;  // false: ended by a signal
    int code = -1;        // exit status, or the signal number
};

// Runs the driver with its output dropped.
Outcome RunDriver(const std::vector<std::string>& args) {
    std::string command = "exec " + Quote(Driver());
    for (const auto& a : args) command += " " + Quote(a);
    command += " >/dev/null 2>&1";
    const int status = std::system(command.c_str());
    Outcome outcome;
    if (WIFEXITED(status)) {
        // The shell reports a child killed by signal n as 128 + n.
        outcome.exited = WEXITSTATUS(status) < 128;
        outcome.code = outcome.exited ? WEXITSTATUS(status) : WEXITSTATUS(status) - 128;
    } else if (WIFSIGNALED(status)) {
        outcome.code = WTERMSIG(status);
    }
    return outcome;
}

std::set<std::string> Names(const std::string& dir) {
    std::set<std::string> names;
    if (DIR* d = opendir(dir.c_str())) {
        while (dirent* e = readdir(d))
            if (std::string(e->d_name) != "." && std::string(e->d_name) != "..") names.insert(e->d_name);
        closedir(d);
    }
    return names;
}

class EngineDriver : public ::testing::Test {
protected:
    void SetUp() override {
        served.Write("config.xml", "<config/>");
        served.Write("a.bin", std::string(5000, 'a'));
        served.Write("empty.bin", "");
        server = std::make_unique<TestServer>("file_server.py", std::vector<std::string>{"--root", served.Path()});
        setenv("BRAMBLETON_PROBE_URL", server->Url("config.xml").c_str(), 1);
    }
    TempDir served, work;
    std::unique_ptr<TestServer> server;
};

}  // namespace

// A file whose size cannot be learnt is a failed run, not a file "skipped as
// complete"; a size given with the URL stands in for the query.
TEST_F(EngineDriver, AFailedSizeQueryFailsTheRun) {
    struct Case {
        const char* name;
        std::string url;
        int code;
        const char* file;  // expected in the folder afterwards, or ""
        std::string content;
    };
    const std::string a(5000, 'a');
    const Case cases[] = {
        {"404", server->Url("_f/404/a.bin"), 1, "", ""},
        {"no length", server->Url("_f/nolength/a.bin"), 1, "", ""},
        {"unreachable", "http://127.0.0.1:1/a.bin", 1, "", ""},
        {"no length, size given", server->Url("_f/nolength/a.bin") + "@size:5000", 0, "a.bin", a},
        {"size answered", server->Url("a.bin"), 0, "a.bin", a},
        // An answer of length 0 is a size: the file is there, empty.
        {"0 bytes answered", server->Url("empty.bin"), 0, "empty.bin", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir dir;
        const Outcome outcome = RunDriver({"download", dir.Path(), c.url});
        EXPECT_TRUE(outcome.exited);
        EXPECT_EQ(outcome.code, c.code);
        if (*c.file) {
            EXPECT_EQ(Names(dir.Path()), std::set<std::string>({c.file}));
            EXPECT_TRUE(SameFile(dir.Read(c.file), c.content));
        } else {
            EXPECT_TRUE(Names(dir.Path()).empty());
        }
    }
}

// The whole argument form reaches the run (the file still comes from its
// first URL); a malformed one ends the driver before any request.
TEST_F(EngineDriver, FileArgumentsWithMapsAndMirrorsAreTakenOrRefused) {
    const std::string a(5000, 'a');
    const std::string digest(64, '0');
    served.Write("m/a.bin", a);
    struct Case {
        const char* name;
        std::string argument;
        int code;
    } cases[] = {
        {"map digest and mirrors", server->Url("a.bin") + "@sha256:" + Sha256Hex(a) + "@blocks:" + digest +
                                       "@mirror:" + server->Url("m/a.bin") + "@mirror:" + server->Url("n/a.bin"),
         0},
        {"mirror of another scheme", server->Url("a.bin") + "@mirror:file:///etc/passwd", 2},
        // The size is asked of the mirrors when the first URL gives no answer.
        {"a first URL that refuses, a mirror that answers", "http://127.0.0.1:1/a.bin@mirror:" + server->Url("m/a.bin"),
         0},
        {"no source answers", "http://127.0.0.1:1/a.bin@mirror:http://127.0.0.1:1/m/a.bin", 1},
        {"map digest too short", server->Url("a.bin") + "@blocks:" + digest.substr(1), 2},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir dir;
        const Outcome outcome = RunDriver({"download", dir.Path(), c.argument});
        EXPECT_TRUE(outcome.exited);
        EXPECT_EQ(outcome.code, c.code);
        if (c.code == 0) {
            EXPECT_EQ(dir.Read("a.bin"), a);
        } else {
            EXPECT_TRUE(Names(dir.Path()).empty());
        }
    }
}

// Escaped separators and dot segments in the URL's last segment never lead
// out of the target folder.
TEST_F(EngineDriver, FileNamesStayInTheTargetFolder) {
    const std::string target = work.File("target");
    for (const char* segment : {"%2e%2e%2fescaped.bin", "..%2F..%2Fescaped.bin", "%2e%2e", "x%2fy"}) {
        SCOPED_TRACE(segment);
        ASSERT_EQ(std::system(("mkdir -p " + Quote(target)).c_str()), 0);
        RunDriver({"download", target, server->Url(std::string("sub/") + segment) + "@size:10"});
        EXPECT_EQ(Names(work.Path()), std::set<std::string>({"target"}));
        const std::set<std::string> names = Names(target);
        EXPECT_EQ(names.size(), 1u);
        for (const std::string& name : names) EXPECT_NE(name, "..");
        ASSERT_EQ(std::system(("rm -rf " + Quote(target)).c_str()), 0);
    }
}

// The driver waits for its worker's thread before it tears the toolkit and
// libcurl down: no run may end by a signal.
TEST_F(EngineDriver, EndsCleanlyEveryTime) {
    int crashes = 0;
    int failures = 0;
    for (int i = 0; i < 200; ++i) {
        TempDir dir;
        const Outcome outcome = RunDriver({"download", dir.Path(), server->Url("a.bin")});
        if (!outcome.exited) ++crashes;
        else if (outcome.code != 0) ++failures;
    }
    EXPECT_EQ(crashes, 0);
    EXPECT_EQ(failures, 0);
}

namespace {

// Whether the process has a handler of its own for the signal.
bool Catches(pid_t pid, int signal) {
    std::ifstream in("/proc/" + std::to_string(pid) + "/status");
    for (std::string line; std::getline(in, line);)
        if (line.rfind("SigCgt:", 0) == 0) return (std::stoull(line.substr(7), nullptr, 16) >> (signal - 1)) & 1;
    return false;
}

}  // namespace

// SIGTERM is caught from the start: a driver still asking the size of a
// file whose server never answers is stopped by it and ends on its own,
// not killed by the signal.
TEST_F(EngineDriver, SigtermIsCaughtFromTheStart) {
    TempDir dir;
    AppProcess run(Driver(), {"download", dir.Path(), server->Url("_f/hang/a.bin")}, {});
    // The handler is set before the toolkit loads; the generous bound only
    // keeps a broken driver from hanging the test.
    const auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    while (!Catches(run.Pid(), SIGTERM) && std::chrono::steady_clock::now() < limit)
        std::this_thread::sleep_for(std::chrono::microseconds(200));
    ASSERT_TRUE(Catches(run.Pid(), SIGTERM));
    run.Kill(SIGTERM);
    const int code = run.Wait(30000);
    EXPECT_GE(code, 0);
    EXPECT_LT(code, 128) << "ended by signal " << code - 128;
}

// Killed (SIGKILL) at random moments while four connections fetch one file
// from a server that caps each of them, the driver goes on each time from
// the ranges it had on disk: the file ends byte-identical, and what is
// fetched again stays within 4 MiB per connection per kill.
TEST_F(EngineDriver, KilledAtRandomMomentsTheFileEndsIdentical) {
    constexpr uint64_t kSize = 64ull << 20;
    constexpr int kConnections = 4;
    std::string content(kSize, '\0');
    std::mt19937_64 bytes(2026);
    for (size_t i = 0; i + 8 <= content.size(); i += 8) {
        const uint64_t value = bytes();
        std::memcpy(&content[i], &value, 8);
    }
    served.Write("big.bin", content);
    const std::string url = server->Url("_f/rate=1048576/big.bin");
    TempDir dir;
    const std::vector<std::string> args = {"download", "--connections", std::to_string(kConnections), dir.Path(),
                                           url};
    std::mt19937 random(std::random_device{}());
    std::uniform_int_distribution<int> moment(300, 2500);
    int kills = 0;
    for (int run = 0; run < 20; ++run) {
        AppProcess driver(Driver(), args, {});
        std::this_thread::sleep_for(std::chrono::milliseconds(moment(random)));
        if (!driver.Running()) break;  // it finished first
        driver.Kill(SIGKILL);
        EXPECT_EQ(driver.Wait(30000), 128 + SIGKILL);
        ++kills;
    }
    EXPECT_GE(kills, 10) << "the download ended too soon to be interrupted";
    const Outcome last = RunDriver(args);
    EXPECT_TRUE(last.exited);
    EXPECT_EQ(last.code, 0);
    const std::string got = dir.Read("big.bin");
    EXPECT_EQ(got.size(), content.size());
    EXPECT_TRUE(got == content) << "the file differs from the served one";
    EXPECT_FALSE(std::ifstream(dir.Path() + "/big.bin.ranges").good()) << "range file left behind";
    // Beyond the bound per connection, each answer cut by a kill may have
    // had some bytes in flight (socket buffers).
    const uint64_t servedBytes = ServedCounter(*server, "/big.bin", "bytes");
    const uint64_t bound = kSize + static_cast<uint64_t>(kills) * kConnections * ((4u << 20) + (1u << 20));
    EXPECT_GT(servedBytes, 0u);
    EXPECT_LE(servedBytes, bound) << kills << " kills";
}

namespace {

// The ranges [first, last] the server was asked for of path, in order.
std::vector<std::pair<uint64_t, uint64_t>> AskedRanges(const TestServer& server, const std::string& path) {
    TempDir scratch;
    const std::string file = scratch.Path() + "/ranges.json";
    const std::string command = "curl -s -o " + Quote(file) + " " + Quote(server.Url("_ranges"));
    std::vector<std::pair<uint64_t, uint64_t>> asked;
    if (std::system(command.c_str()) != 0) return asked;
    const std::string all = scratch.Read("ranges.json");
    const size_t from = all.find("\"" + path + "\": [");
    if (from == std::string::npos) return asked;
    const std::string list = all.substr(from, all.find(']', from) - from);
    // Each entry is "bytes=<first>-[<last>]".
    for (size_t at = list.find("bytes="); at != std::string::npos; at = list.find("bytes=", at)) {
        at += 6;
        const size_t dash = list.find('-', at);
        if (dash == std::string::npos) break;
        const uint64_t first = std::stoull(list.substr(at, dash - at));
        const size_t digits = list.find_first_not_of("0123456789", dash + 1);
        const std::string last = list.substr(dash + 1, digits - dash - 1);
        asked.emplace_back(first, last.empty() ? UINT64_MAX : std::stoull(last));
        at = dash;
    }
    return asked;
}

// The verified blocks the crash state beside path names ("<first> <end>"
// runs after the header line), empty when there is none.
std::set<uint64_t> VerifiedBlocks(const std::string& statePath) {
    std::set<uint64_t> blocks;
    std::ifstream in(statePath);
    std::string line;
    if (!std::getline(in, line)) return blocks;
    uint64_t first = 0;
    uint64_t end = 0;
    while (in >> first >> end)
        for (uint64_t b = first; b < end; ++b) blocks.insert(b);
    return blocks;
}

}  // namespace

// Killed (SIGKILL) at random moments while four connections fetch a file
// with a block map from two sources (keeping a record, so the crash state is
// saved as it goes), the driver never asks again for a block that the crash
// state beside the file named verified when it was killed, and the file
// ends byte-identical with nothing left beside it.
TEST_F(EngineDriver, KilledWithABlockMapVerifiedBlocksAreNotFetchedAgain) {
    constexpr uint64_t kSize = 64ull << 20;
    constexpr uint64_t kBlock = BlockMap::kDefaultBlockSize;
    std::string content(kSize, '\0');
    std::mt19937_64 bytes(2027);
    for (size_t i = 0; i + 8 <= content.size(); i += 8) {
        const uint64_t value = bytes();
        std::memcpy(&content[i], &value, 8);
    }
    std::vector<std::string> digests;
    for (uint64_t at = 0; at < kSize; at += kBlock) digests.push_back(Sha256Hex(content.substr(at, kBlock)));
    const std::string map = BlockMap::Format(kBlock, kSize, digests);
    served.Write("big.bin", content);
    served.Write("big.bin.blocks", map);
    served.Write("m/big.bin", content);
    const std::string url = server->Url("_f/rate=2097152/big.bin") + "@blocks:" + BlockMap::DigestOf(map) +
                            "@mirror:" + server->Url("_f/rate=2097152/m/big.bin");
    TempDir dir;
    const std::vector<std::string> args = {"download", "--connections", "4", "--record", work.File("record.xml"),
                                           dir.Path(), url};
    std::mt19937 random(std::random_device{}());
    std::uniform_int_distribution<int> moment(1000, 3000);
    int kills = 0;
    size_t seenVerified = 0;
    for (int run = 0; run < 12; ++run) {
        const std::set<uint64_t> verified = VerifiedBlocks(dir.Path() + "/big.bin.verified");
        seenVerified = std::max(seenVerified, verified.size());
        const std::vector<std::string> paths = {"/big.bin", "/m/big.bin"};
        std::vector<size_t> askedBefore;
        for (const std::string& path : paths) askedBefore.push_back(AskedRanges(*server, path).size());
        AppProcess driver(Driver(), args, {});
        std::this_thread::sleep_for(std::chrono::milliseconds(moment(random)));
        const bool finished = !driver.Running();
        if (!finished) {
            driver.Kill(SIGKILL);
            EXPECT_EQ(driver.Wait(30000), 128 + SIGKILL);
            ++kills;
        }
        for (size_t p = 0; p < paths.size(); ++p) {
            const auto asked = AskedRanges(*server, paths[p]);
            for (size_t i = askedBefore[p]; i < asked.size(); ++i) {
                const uint64_t last = std::min(asked[i].second, kSize - 1);
                for (uint64_t b = asked[i].first / kBlock; b <= last / kBlock; ++b) {
                    const bool whole = asked[i].first <= b * kBlock && b * kBlock + kBlock - 1 <= last;
                    EXPECT_FALSE(whole && verified.count(b))
                        << "block " << b << " fetched again from " << paths[p] << " after " << kills << " kills";
                }
            }
        }
        if (finished) break;
    }
    EXPECT_GE(kills, 4) << "the download ended too soon to be interrupted";
    EXPECT_GT(seenVerified, 0u) << "no kill left verified blocks to keep";
    const Outcome last = RunDriver(args);
    EXPECT_TRUE(last.exited);
    EXPECT_EQ(last.code, 0);
    EXPECT_TRUE(dir.Read("big.bin") == content) << "the file differs from the served one";
    EXPECT_EQ(Names(dir.Path()), std::set<std::string>({"big.bin"})) << "crash state left behind";
    EXPECT_GT(ServedCounter(*server, "/big.bin", "bytes"), 0u);
    EXPECT_GT(ServedCounter(*server, "/m/big.bin", "bytes"), 0u) << "the mirror carried nothing";
}

// With --record the driver keeps a resume record the way the window does:
// the counts come from it (not from the files' lengths, which may hold
// bytes never synced), and it names the files whole once the run ends.
TEST_F(EngineDriver, ARecordTellsWhatCounts) {
    TempDir dir;
    const std::string url = server->Url("a.bin");
    // 1000 bytes counted; the rest of the file's length was never synced.
    dir.Write("a.bin", std::string(1000, 'a') + std::string(4000, 'x'));
    const std::string record = dir.File("resumer.xml");
    dir.Write("resumer.xml", "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<resume>\n <download_dir>" + dir.Path() +
                                 "</download_dir>\n <resume_file group=\"bench\" url=\"" + url +
                                 "\" hash=\"\" id=\"a.bin\" file_size=\"5000\" downloaded_size=\"1000\"/>\n</resume>\n");
    const Outcome outcome = RunDriver({"download", "--record", record, dir.Path(), url});
    EXPECT_TRUE(outcome.exited);
    EXPECT_EQ(outcome.code, 0);
    EXPECT_TRUE(dir.Read("a.bin") == std::string(5000, 'a')) << "the bytes never synced were fetched again";
    EXPECT_NE(dir.Read("resumer.xml").find("downloaded_size=\"5000\""), std::string::npos) << dir.Read("resumer.xml");
}
