/*
 * Checks SizeQuery::QueryAll against a local HTTP server: it must return one double for each URL,
 * in the order of the URLs. Every test fills a TempDir, starts a TestServer rooted at it, builds
 * the URL list and passes it on with an atomic cancel flag. The fixture holds libcurl's global
 * state for the whole suite and a LogCapture for each test. The log matters because several
 * failures share the result 0, and only the logged text tells them apart.
 */
#include "core/app_services.h"
#include "support/fetch_limits.h"
#include "support/log_capture.h"
#include "support/temp_dir.h"
#include "support/test_server.h"
#include "support/wx_environment.h"
#include "net/size_query.h"

#include <curl/curl.h>
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <string>
#include <vector>

namespace {

const auto* const kEnv = ::testing::AddGlobalTestEnvironment(new WxBaseEnvironment);

class SizeQueryTest : public ::testing::Test {
protected:
    // libcurl's global set-up has to precede its other use and needs one matching clean-up, so the
    // pair brackets the suite rather than each test.
    static void SetUpTestSuite() { curl_global_init(CURL_GLOBAL_ALL); }
    static void TearDownTestSuite() { curl_global_cleanup(); }
    void SetUp() override {
    }

    // GoogleTest builds a new fixture object for each test, so each test begins with a capture of
    // its own.
    LogCapture captured;
};

TEST_F(SizeQueryTest, AnswersEachFileInOrderAsTheSingleQueryWould) {
    TempDir root;
    root.Write("a.bin", std::string(1536, 'a'));
    root.Write("b.bin", std::string(10, 'b'));
    root.Write("empty.bin", "");
    TestServer server("file_server.py", {"--root", root.Path()});
    struct Case {
        const char* name;
        std::string url;
        // An answer without a length gives -1. Failures give 0, and so does a file that is really
        // empty, so callers cannot tell those two apart by the number.
        double size;
    } cases[] = {
        {"plain", server.Url("a.bin"), 1536},
        {"no length", server.Url("_f/nolength/b.bin"), -1},
        {"missing file", server.Url("missing.bin"), 0},
        {"server error", server.Url("_f/500/a.bin"), 0},
        {"empty file", server.Url("empty.bin"), 0},
        {"another", server.Url("b.bin"), 10},
        {"nobody listening", "http://127.0.0.1:1/x.bin", 0},
    };
    std::vector<wxString> urls;
    for (const Case& c : cases) urls.push_back(wxString::FromUTF8(c.url));
    std::atomic<bool> cancel{false};
    const std::vector<double> sizes = SizeQuery::QueryAll(urls, cancel, 3);
    // An assertion that stops the test, because the loop below indexes sizes by the position in
    // urls.
    ASSERT_EQ(sizes.size(), urls.size());
    for (size_t i = 0; i < urls.size(); ++i) {
        SCOPED_TRACE(cases[i].name);
        EXPECT_EQ(sizes[i], cases[i].size);
    }
    EXPECT_NE(captured.Text().find("Unexpected http status code of http accessor [404]"), std::string::npos);
}

TEST_F(SizeQueryTest, ACancelledQueryAnswersZeroForTheRest) {
    TempDir root;
    root.Write("a.bin", "12345");
    TestServer server("file_server.py", {"--root", root.Path()});
    std::vector<wxString> urls(5, wxString::FromUTF8(server.Url("a.bin")));
    // The flag is set before the call, so all five entries must be 0. The file has 5 bytes, so a
    // query that ignored the flag would show as 5.0.
    std::atomic<bool> cancel{true};
    EXPECT_EQ(SizeQuery::QueryAll(urls, cancel), std::vector<double>(5, 0.0));
    EXPECT_TRUE(SizeQuery::QueryAll({}, cancel).empty());
}

// A server that takes the HEAD and never answers, or never completes the
// connection: the query ends within the fetch limits with no size, so the
// window is not left preparing for ever.
TEST_F(SizeQueryTest, AHangingServerEndsWithinTheLimits) {
    TempDir root;
    root.Write("a.bin", "12345");
    TestServer server("file_server.py", {"--root", root.Path()});
    ScopedFetchLimits quick({500, 1});
    std::vector<wxString> urls{wxString::FromUTF8(server.Url("_f/hang/a.bin")), wxString::FromUTF8(server.Url("a.bin"))};
    std::atomic<bool> cancel{false};
    const auto began = std::chrono::steady_clock::now();
    // The hanging file gives 0 and the one after it still gets its 5 bytes: one stalled request
    // does not end the list.
    EXPECT_EQ(SizeQuery::QueryAll(urls, cancel), std::vector<double>({0.0, 5.0}));
    // Under the production stall limit of 30 seconds: the quick limits applied.
    EXPECT_LT(std::chrono::steady_clock::now() - began, std::chrono::seconds(20));
    EXPECT_NE(captured.Text().find("Timeout was reached"), std::string::npos) << captured.Text();
}

// A thousand files on the loopback server: the figure is printed, not
// asserted (timing belongs to benchmarks, not to pass/fail).
TEST_F(SizeQueryTest, AThousandFilesFigure) {
    TempDir root;
    std::vector<wxString> urls;
    TestServer server("file_server.py", {"--root", root.Path()});
    for (int i = 0; i < 1000; ++i) {
        const std::string name = "f" + std::to_string(i) + ".bin";
        // Lengths run from 1 to 50 and start again: file 49 has 50 bytes, file 50 has 1.
        // Neighbours differ, so answers shifted by one place would fail the check at the end.
        root.Write(name, std::string(static_cast<size_t>(i % 50 + 1), 'x'));
        urls.push_back(wxString::FromUTF8(server.Url(name)));
    }
    std::atomic<bool> cancel{false};
    const auto began = std::chrono::steady_clock::now();
    const std::vector<double> sizes = SizeQuery::QueryAll(urls, cancel);
    const auto millis =
        std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - began).count();
    std::printf("[ FIGURE   ] 1000 size queries on 127.0.0.1: %lld ms\n", static_cast<long long>(millis));
    for (int i = 0; i < 1000; ++i) EXPECT_EQ(sizes[static_cast<size_t>(i)], i % 50 + 1) << i;
}

}  // namespace
