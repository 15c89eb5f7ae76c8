// Files with a block map and mirrors against the loopback file server: a
// flipped byte costs its block, not the file; a map that is missing or not
// the one named fails a run that requires maps before any byte of the file
// is fetched, and is only warned about otherwise; a file without a map is
// fetched as before. A first URL that refuses or stalls, or a mirror that
// serves another build, costs the file nothing: the other sources carry it.
// The server counts what it sent.

#include "config/resumer_info.h"
#include "core/app_services.h"
#include "download/block_map.h"
#include "download/download_item.h"
#include "download/download_thread.h"
#include "download/engine_options.h"
#include "download/notification_code.h"
#include "download/notification_line.h"
#include "download/run_events.h"
#include "log/logger.h"
#include "net/curler.h"
#include "support/curl_wx_environment.h"
#include "support/random_bytes.h"
#include "support/sha256_hex.h"
#include "support/temp_dir.h"
#include "support/test_server.h"

#include <gtest/gtest.h>
#include <wx/app.h>
#include <wx/event.h>
#include <wx/utils.h>

#include <algorithm>
#include <cstdio>
#include <chrono>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

namespace {

const auto* const kEnv = ::testing::AddGlobalTestEnvironment(new CurlWxEnvironment);

constexpr uint64_t kBlock = BlockMap::kDefaultBlockSize;
constexpr size_t kFileBytes = 8u << 20;

std::string MapOf(const std::string& content, uint64_t blockSize) {
    std::vector<std::string> digests;
    for (uint64_t at = 0; at < content.size(); at += blockSize) digests.push_back(Sha256Hex(content.substr(at, blockSize)));
    return BlockMap::Format(blockSize, content.size(), digests);
}

class Events : public wxEvtHandler {
public:
    Events() { Bind(wxEVT_THREAD, &Events::OnThreadEvent, this); }
    std::vector<std::pair<std::string, NotificationLine>> received;

private:
    void OnThreadEvent(wxThreadEvent& event) {
        NotificationLine line = NotificationLine::Of(RunEvents::Of(event));
        received.emplace_back(line.event, line);
    }
};

// Where the file's map stands on the server.
enum class Map {
    None,       // the file has no "blocks" attribute
    Good,       // served, and its digest is the attribute
    Missing,    // the attribute names one, the server has none (404)
    OtherDigest // served, but the attribute names other bytes
};

struct Case {
    const char* name;
    // The server's modes for the file (and its map).
    const char* modes;
    int connections;
    bool sha256;
    Map map;
    bool required;
    // Empty: the file ends byte-identical. Otherwise the failure's key.
    const char* key;
    // The most body bytes of the file the server may send, beyond its size.
    uint64_t mostExtra;
    // A text the log must hold, or null.
    const char* logged;
    // The run keeps a resume record, so the crash state is saved as the
    // bytes come, not only when connections spread.
    bool keepRecord = false;
};

// One byte flipped in the answer that brings block 3 (3 MiB + 5) or block 1
// (1 MiB + 5: a split of a range never moves the start of a range past
// it, so the answer that holds it is the one that brings it).
const Case kCases[] = {
    {"FlippedByteCostsOneBlock", "flip=3145733", 1, true, Map::Good, false, "", kBlock,
     "Bad block of http accessor, fetching it again : block 3 of "},
    {"FlippedByteCostsOneBlockKeepingARecord", "flip=3145733", 1, true, Map::Good, false, "", kBlock, "block 3 of ",
     true},
    // Several connections: besides the block, what a connection cut short
    // at its end had in flight.
    {"FlippedByteCostsOneBlockOnFourConnections", "rate=4000000,flip=1048581", 4, false, Map::Good, false, "",
     kBlock + (2u << 20), "block 1 of "},
    {"RequiredMapBlocksAFlippedByteToo", "flip=3145733", 2, true, Map::Good, true, "", kBlock + (2u << 20),
     "block 3 of "},
    // Without a map the sha256 finds it only at the end: the whole file
    // again (what the map saves).
    {"WithoutMapAFlippedByteCostsTheFile", "flip=3145733", 1, true, Map::None, false, "", kFileBytes,
     "sha256 mismatch"},
    {"WithoutMapAsBefore", "count", 1, true, Map::None, false, "", 0, nullptr},
    {"MissingMapWarnedAndTheFileCheckedWhole", "count", 1, true, Map::Missing, false, "", 0,
     ", checking the file as a whole"},
    {"MissingRequiredMapFails", "count", 1, true, Map::Missing, true, "E_BLOCK_MAP", 0, "Block map refused"},
    {"OtherRequiredMapFails", "count", 1, true, Map::OtherDigest, true, "E_BLOCK_MAP", 0, "Block map refused"},
};

void PrintTo(const Case& c, std::ostream* os) { *os << c.name; }

class EngineRun : public ::testing::Test {
protected:
    void SetUp() override {
        logger = std::make_unique<Logger>();
        ASSERT_TRUE(logger->Open(logDir.File("test.log")));
        AppServices::SetLogger(logger.get());
        served.Write("config.xml", "<config/>");
        content = RandomBytes(kFileBytes, 26);
        served.Write("file.bin", content);
        map = MapOf(content, kBlock);
        server = std::make_unique<TestServer>("file_server.py", std::vector<std::string>{"--root", served.Path()});
    }
    void TearDown() override { AppServices::SetLogger(nullptr); }

    void Pump() { wxAppConsole::GetInstance()->ProcessPendingEvents(); }

    // A served counter of path ("get", "bytes").
    uint64_t Served(const std::string& path, const std::string& name) {
        std::vector<char> body;
        CURLer().Fetch(server->Url("_stats"), body);
        const std::string all(body.data());
        const size_t at = all.find("\"" + path + "\": {");
        if (at == std::string::npos) return 0;
        const size_t value = all.find("\"" + name + "\": ", at);
        return value == std::string::npos ? 0 : std::stoull(all.substr(value + name.size() + 4));
    }

    struct Outcome {
        bool ended = false;
        double seconds = 0;
        const NotificationLine* failure = nullptr;  // into events
    };
    // Runs the engine on items until it ends (watchdog: 120 s), keeping a
    // resume record at recordPath when given.
    Outcome Run(DownloadItemList& items, const EngineOptions& options, const std::string& recordPath = "") {
        Outcome outcome;
        events.received.clear();
        const auto began = std::chrono::steady_clock::now();
        {
            DownloadThread engine(&items, &events, server->Url("config.xml"), options);
            if (!recordPath.empty()) engine.KeepResumeRecord(ResumerInfo(), recordPath);
            EXPECT_TRUE(engine.Start());
            const auto limit = began + std::chrono::seconds(120);
            while (!outcome.ended && std::chrono::steady_clock::now() < limit) {
                Pump();
                for (const auto& [id, status] : events.received)
                    outcome.ended = outcome.ended || id == "download_stopped" ||
                                    id == "download_complete";
                wxMilliSleep(5);
            }
            outcome.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - began).count();
            engine.StopAndJoin();
            Pump();
        }
        for (const auto& [id, status] : events.received)
            if (status.code == NotificationCode::kDownloadFailed && !outcome.failure) outcome.failure = &status;
        return outcome;
    }

    TempDir served, out, logDir;
    std::string content, map;
    std::unique_ptr<Logger> logger;
    std::unique_ptr<TestServer> server;
    Events events;
};

class VerifiedBlocks : public EngineRun, public ::testing::WithParamInterface<Case> {};

TEST_P(VerifiedBlocks, ABadBlockCostsItselfAndAMapIsTakenOnlyAsNamed) {
    const Case& c = GetParam();
    if (c.map == Map::Good || c.map == Map::OtherDigest) served.Write("file.bin.blocks", map);
    const wxString attribute = c.map == Map::None          ? wxString()
                               : c.map == Map::OtherDigest ? wxString(std::string(64, '0'))
                                                           : wxString(BlockMap::DigestOf(map));
    const wxString url = server->Url(std::string("_f/") + c.modes + "/file.bin");
    DownloadItemList items{std::make_shared<DownloadItem>("group", "id", out.File("file.bin"), url, kFileBytes, 0,
                                                          c.sha256 ? wxString(Sha256Hex(content)) : wxString(),
                                                          attribute)};
    EngineOptions options;
    options.maxConnections = c.connections;
    options.blockMapsRequired = c.required;
    options.reconnectPatienceMillis = 10000;
    const Outcome outcome = Run(items, options, c.keepRecord ? logDir.File("record.xml") : std::string());
    ASSERT_TRUE(outcome.ended) << "no end within the watchdog";
    const NotificationLine* failure = outcome.failure;
    const std::string log = logDir.Read("test.log");
    if (c.logged) {
        EXPECT_NE(log.find(c.logged), std::string::npos) << log;
    }
    EXPECT_EQ(Served("/file.bin.blocks", "get") > 0, c.map != Map::None) << "the map is asked for only when named";

    if (*c.key) {
        ASSERT_NE(failure, nullptr) << "the run did not fail";
        EXPECT_EQ(failure->message.ToStdString(), c.key);
        EXPECT_EQ(failure->detail.ToStdString(), "file.bin");
        EXPECT_EQ(Served("/file.bin", "get"), 0u) << "no byte of the file is fetched before its map is taken";
        return;
    }
    // cppcheck-suppress nullPointerRedundantCheck ; the message is read only when the failure is there
    EXPECT_EQ(failure, nullptr) << "failed with " << failure->message << " " << failure->detail;
    const std::string got = out.Read("file.bin");
    EXPECT_TRUE(got.size() == content.size() && got == content) << "the file is not the served one";
    const uint64_t sent = Served("/file.bin", "bytes");
    RecordProperty("served_bytes", std::to_string(sent));
    std::printf("%s: %llu body bytes sent for a file of %zu\n", c.name, static_cast<unsigned long long>(sent), kFileBytes);
    EXPECT_GE(sent, kFileBytes);
    EXPECT_LE(sent, kFileBytes + c.mostExtra) << "body bytes of the file sent";
    EXPECT_FALSE(std::ifstream(out.File("file.bin.verified")).good()) << "block state left behind";
    EXPECT_FALSE(std::ifstream(out.File("file.bin.ranges")).good()) << "range file left behind";
}

INSTANTIATE_TEST_SUITE_P(Table, VerifiedBlocks, ::testing::ValuesIn(kCases),
                         [](const ::testing::TestParamInfo<Case>& each) { return std::string(each.param.name); });

}  // namespace

namespace {

// Where the first URL and the mirror of a file stand.
struct MirrorCase {
    const char* name;
    // The first URL's path on the server ("" for a port that refuses
    // connections), and the mirror's.
    const char* first;
    const char* mirror;
    bool blocks;
    // Texts the log must hold.
    std::vector<const char*> logged;
};

const MirrorCase kMirrorCases[] = {
    // The map comes from the mirror too, and a signed run requires it.
    {"FirstUrlRefusesConnections", "", "m/file.bin", true, {"Source left for ", "127.0.0.1:1/file.bin"}},
    {"FirstUrlStallsAfterAFewBytes", "_f/stallafter=100000/file.bin", "m/file.bin", false,
     {"Source left for ", "(it stalled) : "}},
    // Same size, other bytes: left after its first bad block.
    {"MirrorServesAnotherBuild", "_f/rate=4000000/file.bin", "_f/rate=4000000/other/file.bin", true,
     {"(it served a bad block) : ", "other/file.bin"}},
};

void PrintTo(const MirrorCase& c, std::ostream* os) { *os << c.name; }

class Mirrors : public EngineRun, public ::testing::WithParamInterface<MirrorCase> {};

}  // namespace

TEST_P(Mirrors, TheOtherSourcesCarryTheFile) {
    const MirrorCase& c = GetParam();
    served.Write("m/file.bin", content);
    served.Write("other/file.bin", RandomBytes(kFileBytes, 27));
    for (const char* name : {"file.bin.blocks", "m/file.bin.blocks", "other/file.bin.blocks"}) served.Write(name, map);
    const std::string refused = "http://127.0.0.1:1/file.bin";
    const wxString first = *c.first ? server->Url(c.first) : refused;
    DownloadItemList plain{std::make_shared<DownloadItem>("group", "id", out.File("plain.bin"),
                                                          server->Url("_f/count/file.bin"), kFileBytes, 0,
                                                          wxString(Sha256Hex(content)))};
    EngineOptions options;
    options.maxConnections = 4;
    options.reconnectPatienceMillis = 10000;
    const Outcome alone = Run(plain, options);
    ASSERT_TRUE(alone.ended && !alone.failure) << "the run from one healthy source failed";

    DownloadItemList items{std::make_shared<DownloadItem>(
        "group", "id", out.File("file.bin"), first, kFileBytes, 0, wxString(Sha256Hex(content)),
        c.blocks ? wxString(BlockMap::DigestOf(map)) : wxString(), std::vector<wxString>{server->Url(c.mirror)})};
    options.blockMapsRequired = c.blocks;
    const Outcome outcome = Run(items, options);
    RecordProperty("alone_seconds", std::to_string(alone.seconds));
    RecordProperty("seconds", std::to_string(outcome.seconds));
    ASSERT_TRUE(outcome.ended) << "no end within the watchdog";
    // cppcheck-suppress nullPointerRedundantCheck ; the message is read only when the failure is there
    EXPECT_EQ(outcome.failure, nullptr) << "failed with " << outcome.failure->message << " "
                                        << outcome.failure->detail;
    EXPECT_TRUE(out.Read("file.bin") == content) << "the file is not the served one";
    const std::string log = logDir.Read("test.log");
    for (const char* text : c.logged) EXPECT_NE(log.find(text), std::string::npos) << text << "\n" << log;
    // Statuses name the first URL, so seed reports stay as they were.
    for (const auto& [id, status] : events.received)
        if (!status.figures.fileUrl.empty()) {
            EXPECT_EQ(status.figures.fileUrl, first);
        }
    // A generous watchdog, not a measurement: the switch takes seconds,
    // not the reconnect patience.
    EXPECT_LT(outcome.seconds, 2 * alone.seconds + 20);
}

INSTANTIATE_TEST_SUITE_P(Table, Mirrors, ::testing::ValuesIn(kMirrorCases),
                         [](const ::testing::TestParamInfo<MirrorCase>& each) { return std::string(each.param.name); });

// Small files are fetched ahead of their turn; one whose map is required
// is not, so a missing map still fails the run before any byte of it.
TEST_F(EngineRun, AFileWhoseMapIsRequiredIsNotFetchedAheadOfIt) {
    const std::string small = content.substr(0, 500000);
    served.Write("a.bin", small);
    served.Write("b.bin", small);
    DownloadItemList items{
        std::make_shared<DownloadItem>("group", "a", out.File("a.bin"), server->Url("_f/rate=1000000/a.bin"),
                                       small.size(), 0),
        std::make_shared<DownloadItem>("group", "b", out.File("b.bin"), server->Url("b.bin"), small.size(), 0,
                                       wxString(), wxString(std::string(64, 'a')))};
    EngineOptions options;
    options.blockMapsRequired = true;
    const Outcome outcome = Run(items, options);
    ASSERT_TRUE(outcome.ended);
    ASSERT_NE(outcome.failure, nullptr) << "the run did not fail";
    EXPECT_EQ(outcome.failure->message.ToStdString(), "E_BLOCK_MAP");
    EXPECT_EQ(outcome.failure->detail.ToStdString(), "b.bin");
    EXPECT_TRUE(out.Read("a.bin") == small);
    EXPECT_EQ(Served("/b.bin", "get"), 0u) << "fetched ahead before its map was taken";
}

// A mirror that answers 503 beyond two connections per client (as CDNs do)
// is met, not left: it takes fewer connections for the server's wait and
// goes on serving with the two it has, while the first URL takes the
// ranges it refused.
TEST_F(EngineRun, AMirrorBusyBeyondTwoConnectionsGoesOnServingWithTwo) {
    const std::string big = RandomBytes(16u << 20, 28);
    served.Write("file.bin", big);
    served.Write("m/file.bin", big);
    const std::string mirror = "_f/rate=2000000,busy503=2/m/file.bin";
    DownloadItemList items{std::make_shared<DownloadItem>(
        "group", "id", out.File("file.bin"), server->Url("_f/rate=1000000/file.bin"), big.size(), 0,
        wxString(Sha256Hex(big)), wxString(), std::vector<wxString>{server->Url(mirror)})};
    EngineOptions options;
    options.maxConnections = 8;
    options.reconnectPatienceMillis = 30000;
    const Outcome outcome = Run(items, options);
    ASSERT_TRUE(outcome.ended) << "no end within the watchdog";
    // cppcheck-suppress nullPointerRedundantCheck ; the message is read only when the failure is there
    EXPECT_EQ(outcome.failure, nullptr) << "failed with " << outcome.failure->message << " "
                                        << outcome.failure->detail;
    EXPECT_TRUE(out.Read("file.bin") == big) << "the file is not the served one";
    const uint64_t busy = Served("/m/file.bin", "busy");
    const uint64_t answered = Served("/m/file.bin", "get") - busy;
    RecordProperty("mirror_busy", std::to_string(busy));
    RecordProperty("mirror_served", std::to_string(answered));
    ASSERT_GT(busy, 0u) << "the mirror was never asked for a third connection";
    EXPECT_GE(answered, 2u);
    // Left, the mirror would rest and take no range for a while; met, it is
    // held at the two that get through.
    const std::string log = logDir.Read("test.log");
    const size_t line = log.find("Source takes ");
    ASSERT_NE(line, std::string::npos) << log;
    EXPECT_NE(log.substr(line, log.find('\n', line) - line).find(mirror), std::string::npos) << log;
}
