// CrashStateWriter over a recording file layer: whatever order the
// connections write in, no range file and no resume record ever names a
// byte that was not synced before it.

#include "config/resume_entry.h"
#include "config/resumer_info.h"
#include "core/app_services.h"
#include "download/block_map.h"
#include "download/crash_state_writer.h"
#include "download/download_item.h"
#include "download/file_layer.h"
#include "download/range_map.h"
#include "log/logger.h"
#include "support/sha256_hex.h"
#include "support/temp_dir.h"

#include <gtest/gtest.h>

#include <fstream>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace {

// The disk, watched: what each file had when it was last synced, and every
// range file or record that claimed more.
class RecordingFiles : public FileLayer {
public:
    bool Sync(DownloadItem& item) override {
        const RangeMap before = item.GetRanges();
        if (!FileLayer::Sync(item)) return false;
        synced[item.GetUrl()] = before;
        ++syncs;
        return true;
    }
    bool SaveRanges(DownloadItem& item, bool start) override {
        const bool saved = FileLayer::SaveRanges(item, start);
        // What the range file on disk now names (none: the length tells).
        const bool named = std::ifstream(DownloadItem::RangeFilePath(item.GetLocalPath()).ToStdString()).good();
        for (const RangeMap::Range& range : named ? Ranges(item.GetRanges()) : std::vector<RangeMap::Range>()) {
            if (!synced[item.GetUrl()].Contains(range.first, range.second)) {
                ++faults;
                ADD_FAILURE() << "range file of " << item.GetUrl() << " names " << range.first << "-" << range.second
                              << " before its sync";
            }
        }
        ++rangeSaves;
        // The block state on disk now: every block it names verified must
        // have been synced.
        if (const BlockChecker* checker = item.GetBlockChecker()) {
            std::ifstream state(checker->GetStatePath().ToStdString());
            std::string line;
            std::getline(state, line);  // its header
            size_t first = 0;
            size_t end = 0;
            while (state >> first >> end) {
                const uint64_t from = checker->Map().Span(first).first;
                const uint64_t to = checker->Map().Span(end - 1).second;
                if (!synced[item.GetUrl()].Contains(from, to)) {
                    ++faults;
                    ADD_FAILURE() << "block state of " << item.GetUrl() << " names blocks " << first << "-" << end
                                  << " before their sync";
                }
                ++verifiedRuns;
            }
        }
        return saved;
    }
    bool SaveRecord(const ResumerInfo& record, const wxString& path) override {
        for (const ResumeEntry& entry : record.GetEntries()) {
            const uint64_t safe = synced[entry.url].Prefix();
            if (static_cast<uint64_t>(entry.downloadedSize) > safe) {
                ++faults;
                ADD_FAILURE() << "record counts " << entry.downloadedSize << " bytes of " << entry.url << ", "
                              << safe << " synced";
            }
        }
        ++recordSaves;
        return FileLayer::SaveRecord(record, path);
    }

    int faults = 0;
    int syncs = 0;
    int rangeSaves = 0;
    int recordSaves = 0;
    int verifiedRuns = 0;  // runs of verified blocks the states on disk named

private:
    // The ranges of a map, through its text form.
    static std::vector<RangeMap::Range> Ranges(const RangeMap& map) {
        std::vector<RangeMap::Range> out;
        uint64_t at = 0;
        for (const RangeMap::Range& gap : map.Gaps(map.End())) {
            if (gap.first > at) out.push_back({at, gap.first});
            at = gap.second;
        }
        if (map.End() > at) out.push_back({at, map.End()});
        return out;
    }
    std::map<wxString, RangeMap> synced;
};

// One transfer: bytes [start, end) of a file on one connection.
struct Stream {
    size_t file;
    uint64_t start;
    uint64_t end;
    int connection;
};

TEST(CrashStateWriterTest, NothingCountedBeforeItsSync) {
    struct Case {
        const char* name;
        size_t files;
        uint64_t size;
        int connections;
    } cases[] = {
        {"one large file over four connections", 1, 24u << 20, 4},
        {"many small files fetched ahead", 48, 256u << 10, 4},
    };
    Logger logger;
    AppServices::SetLogger(&logger);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir dir;
        DownloadItemList items;
        ResumerInfo record;
        for (size_t i = 0; i < c.files; ++i) {
            const std::string name = "f" + std::to_string(i) + ".bin";
            const wxString url = "http://127.0.0.1/" + name;
            items.push_back(std::make_shared<DownloadItem>("g", "id", dir.File(name), url, c.size, 0));
            ResumeEntry entry;
            entry.url = url;
            entry.fileSize = static_cast<int64_t>(c.size);
            record.GetEntries().push_back(entry);
        }
        std::vector<Stream> streams;
        if (c.files == 1) {
            const uint64_t part = c.size / static_cast<uint64_t>(c.connections);
            for (int k = 0; k < c.connections; ++k)
                streams.push_back({0, part * static_cast<uint64_t>(k),
                                   k + 1 == c.connections ? c.size : part * static_cast<uint64_t>(k + 1), k + 1});
        } else {
            for (size_t i = 0; i < c.files; ++i)
                streams.push_back({i, 0, c.size, static_cast<int>(i % static_cast<size_t>(c.connections)) + 1});
        }
        for (const auto& item : items) ASSERT_TRUE(item->OpenOutput());

        RecordingFiles files;
        CrashStateWriter writer(files);
        writer.KeepRecord(record, wxString::FromUTF8(dir.File("resumer.xml")));
        writer.Begin(items);
        writer.Save(items);

        // The connections take turns, a block each; at most `connections`
        // streams at once, in order, as the thread opens them.
        const std::string block(64u << 10, 'x');
        std::vector<uint64_t> at;
        for (const Stream& s : streams) at.push_back(s.start);
        size_t begun = 0;
        size_t done = 0;
        while (done < streams.size()) {
            while (begun < streams.size() && begun - done < static_cast<size_t>(c.connections)) {
                DownloadItem& item = *items[streams[begun].file];
                if (streams[begun].start > item.GetPrefix()) {
                    ASSERT_TRUE(writer.Spread(item));
                }
                ++begun;
            }
            for (size_t k = done; k < begun; ++k) {
                const Stream& s = streams[k];
                if (at[k] >= s.end) continue;
                DownloadItem& item = *items[s.file];
                const size_t length = static_cast<size_t>(std::min<uint64_t>(block.size(), s.end - at[k]));
                ASSERT_EQ(item.WriteAt(at[k], block.data(), length), length);
                at[k] += length;
                if (writer.Wrote(item, s.connection, length)) writer.Save(items);
            }
            // Finished streams leave in order; a finished small file is
            // closed, the record saved once the run wrote a step since.
            while (done < begun && at[done] >= streams[done].end) {
                DownloadItem& item = *items[streams[done].file];
                if (item.IsComplete()) {
                    if (item.KeepsRanges() || writer.Unrecorded() >= CrashStateWriter::kStep) writer.Save(items);
                    item.CloseOutput();
                }
                ++done;
            }
        }
        writer.Save(items);
        EXPECT_EQ(files.faults, 0);
        EXPECT_GT(files.syncs, 1);
        EXPECT_GT(files.recordSaves, 2);
        if (c.files == 1) {
            EXPECT_GT(files.rangeSaves, 2);
        }
        // What the record says in the end: every file whole.
        ResumerInfo finished = record;
        ASSERT_TRUE(CrashStateWriter::SaveFinished(finished, wxString::FromUTF8(dir.File("resumer.xml")), items, files));
        EXPECT_EQ(files.faults, 0);
        for (const ResumeEntry& entry : finished.GetEntries())
            EXPECT_EQ(entry.downloadedSize, static_cast<int64_t>(c.size));
    }
    AppServices::SetLogger(nullptr);
}

// A file with a block map and no record: its state names verified blocks
// only once their bytes are synced, and a whole file whose every block is
// verified has its state deleted without a sync, as nothing claims its bytes.
TEST(CrashStateWriterTest, ABlockStateNamesOnlySyncedBlocks) {
    constexpr uint64_t kBlock = 64u << 10;
    std::string content(4 * kBlock, '\0');
    for (size_t i = 0; i < content.size(); ++i) content[i] = static_cast<char>(i * 13 + i / 509);
    std::vector<std::string> digests;
    for (uint64_t at = 0; at < content.size(); at += kBlock) digests.push_back(Sha256Hex(content.substr(at, kBlock)));
    std::string reason;
    std::optional<BlockMap> map = BlockMap::Parse(BlockMap::Format(kBlock, content.size(), digests), &reason);
    ASSERT_TRUE(map) << reason;

    Logger logger;
    AppServices::SetLogger(&logger);
    TempDir dir;
    DownloadItemList items;
    items.push_back(std::make_shared<DownloadItem>("g", "id", dir.File("f.bin"), "http://127.0.0.1/f.bin",
                                                   content.size(), 0));
    DownloadItem& item = *items[0];
    ASSERT_TRUE(item.OpenOutput());
    item.CheckBlocks(std::move(*map));
    RecordingFiles files;
    CrashStateWriter writer(files);
    writer.Begin(items);
    // Written: [from, to) blocks, each checked before the save.
    const auto write = [&](uint64_t from, uint64_t to) {
        const size_t length = static_cast<size_t>((to - from) * kBlock);
        ASSERT_EQ(item.WriteAt(from * kBlock, content.data() + from * kBlock, length), length);
        writer.Wrote(item, 1, length);
        while (!item.TakeCheckedBlocks(true).empty()) {
        }
    };
    struct Step {
        const char* name;
        uint64_t from, to;
        int syncs;  // in all, after the save
        bool stateLeft;
    } steps[] = {
        {"half the file verified: synced before its state names it", 0, 2, 1, true},
        {"nothing new written: no sync", 2, 2, 1, true},
        {"the rest verified: its state deleted without a sync", 2, 4, 1, false},
    };
    for (const Step& step : steps) {
        SCOPED_TRACE(step.name);
        if (step.to > step.from) write(step.from, step.to);
        writer.Save(items);
        EXPECT_EQ(files.syncs, step.syncs);
        EXPECT_EQ(std::ifstream(dir.File("f.bin.verified")).good(), step.stateLeft);
    }
    EXPECT_EQ(files.faults, 0);
    EXPECT_GT(files.verifiedRuns, 0);
    AppServices::SetLogger(nullptr);
}

}  // namespace
