// The size queries and the download after them keep their connections in one
// share, so the files' bytes come over the connections the queries opened.
// Counted by the loopback file server, which tells how many connections it
// accepted.

#include "core/app_services.h"
#include "download/download_item.h"
#include "download/download_thread.h"
#include "download/run_events.h"
#include "log/logger.h"
#include "net/connection_share.h"
#include "net/curler.h"
#include "net/size_query.h"
#include "support/curl_wx_environment.h"
#include "support/random_bytes.h"
#include "support/temp_dir.h"
#include "support/test_server.h"

#include <gtest/gtest.h>
#include <wx/app.h>
#include <wx/event.h>
#include <wx/utils.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <string>
#include <vector>

namespace {

const auto* const kEnv = ::testing::AddGlobalTestEnvironment(new CurlWxEnvironment);

// Stands in for the window: notes that the run ended.
class EndSeen : public wxEvtHandler {
public:
    EndSeen() { Bind(wxEVT_THREAD, &EndSeen::OnThreadEvent, this); }
    bool complete = false;
    bool stopped = false;

private:
    void OnThreadEvent(wxThreadEvent& event) {
        const RunNotification notification = RunEvents::Of(event);
        if (std::holds_alternative<DownloadDone>(notification)) complete = true;
        if (std::holds_alternative<DownloadStopped>(notification)) stopped = true;
    }
};

class ConnectionShareTest : public ::testing::Test {
protected:
    void SetUp() override {
        logger = std::make_unique<Logger>();
        ASSERT_TRUE(logger->Open(logDir.File("test.log")));
        AppServices::SetLogger(logger.get());
        served.Write("config.xml", "<config/>");
        server = std::make_unique<TestServer>("file_server.py", std::vector<std::string>{"--root", served.Path()});
    }
    void TearDown() override { AppServices::SetLogger(nullptr); }

    // A counter of /_peak, read over a connection of its own.
    uint64_t Peak(const std::string& name) {
        std::vector<char> body;
        CURLer().Fetch(server->Url("_peak"), body);
        const std::string text(body.data());
        const size_t at = text.find("\"" + name + "\": ");
        return at == std::string::npos ? 0 : std::stoull(text.substr(at + name.size() + 4));
    }
    void Reset() {
        std::vector<char> body;
        CURLer().Fetch(server->Url("_reset"), body);
    }

    // Sizes every file, then downloads them all, the way the window does;
    // answers the connections the server accepted for it.
    uint64_t SizeAndDownload(const std::vector<std::string>& names, const std::vector<std::string>& contents,
                             const std::shared_ptr<ConnectionShare>& share, const std::string& folder) {
        Reset();
        std::vector<wxString> urls;
        for (const std::string& name : names) urls.push_back(server->Url(name));
        std::atomic<bool> cancel{false};
        const std::vector<double> sizes = SizeQuery::QueryAll(urls, cancel, 8, nullptr, share);
        DownloadItemList items;
        for (size_t i = 0; i < names.size(); ++i) {
            EXPECT_EQ(sizes[i], static_cast<double>(contents[i].size()));
            items.push_back(std::make_shared<DownloadItem>("group", "id", out.File(folder + "_" + names[i]), urls[i],
                                                           static_cast<uint64_t>(sizes[i]), 0));
        }
        EndSeen window;
        {
            DownloadThread thread(&items, &window, server->Url("config.xml"));
            if (share) thread.ShareConnections(share);
            EXPECT_TRUE(thread.Start());
            const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(60);
            while (!window.complete && !window.stopped && std::chrono::steady_clock::now() < end) {
                wxAppConsole::GetInstance()->ProcessPendingEvents();
                wxMilliSleep(2);
            }
            thread.StopAndJoin();
        }
        EXPECT_TRUE(window.complete);
        for (size_t i = 0; i < names.size(); ++i)
            EXPECT_TRUE(out.Read(folder + "_" + names[i]) == contents[i]) << folder << "_" << names[i];
        // Less the one that reads the count.
        return Peak("connections") - 1;
    }

    TempDir served, out, logDir;
    std::unique_ptr<Logger> logger;
    std::unique_ptr<TestServer> server;
};

TEST_F(ConnectionShareTest, TheDownloadGoesOnOverTheSizeQueriesConnections) {
    std::vector<std::string> names;
    std::vector<std::string> contents;
    for (int i = 0; i < 20; ++i) {
        names.push_back("small" + std::to_string(i) + ".bin");
        contents.push_back(RandomBytes(64 << 10, static_cast<unsigned>(i + 1)));
        served.Write(names.back(), contents.back());
    }
    const uint64_t apart = SizeAndDownload(names, contents, nullptr, "apart");
    const uint64_t shared = SizeAndDownload(names, contents, std::make_shared<ConnectionShare>(), "shared");
    RecordProperty("connections_apart", std::to_string(apart));
    RecordProperty("connections_shared", std::to_string(shared));
    // The queries open at most 8 at once; the download needs no more of its own.
    EXPECT_LE(shared, 8u);
    EXPECT_LT(shared, apart);
    EXPECT_GT(shared, 0u);
}

}  // namespace
