// The HTTPS POST client against the loopback collector: what goes on the
// wire, the 200-only rule, time-outs, certificate checks and URL splitting.

#include "seed/post_http.h"
#include "support/fetch_limits.h"
#include "support/seed_collector.h"
#include "support/temp_dir.h"
#include "support/test_server.h"
#include "support/wx_environment.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <thread>

namespace {

auto* const kEnv = ::testing::AddGlobalTestEnvironment(new WxBaseEnvironment);

class PostHttpTest : public ::testing::Test {
protected:
    void SetUp() override { collector.Reset(); }
    SeedCollector& collector = SeedCollector::Shared();
};

TEST_F(PostHttpTest, PostsJsonWithTheAgentAndHeaderAndReturnsTheBody) {
    PostHTTP http;
    std::string response = "old";
    ASSERT_TRUE(http.Post(collector.Url("getseedkey"), "{\"Key\":\"\"}", response)) << http.GetFailureText();
    EXPECT_EQ(response, "{\"Result\": true, \"Key\": \"K1\"}");

    const Json::Value records = collector.Reports();
    ASSERT_EQ(records.size(), 1u);
    EXPECT_EQ(records[0]["method"].asString(), "POST");
    EXPECT_EQ(records[0]["user_agent"].asString(), "HARBORLIGHTAGENT");
    EXPECT_EQ(records[0]["content_type"].asString(), "application/json");
    EXPECT_EQ(records[0]["body"].asString(), "{\"Key\":\"\"}");

    // The same object goes on with the connection it has.
    ASSERT_TRUE(http.Post(collector.Url("getseedkey"), "{}", response));
    EXPECT_EQ(response, "{\"Result\": true, \"Key\": \"K2\"}");
}

TEST_F(PostHttpTest, OnlyStatus200Succeeds) {
    struct Case {
        const char* modes;
        bool ok;
        const char* response;
        const char* failure;
    } cases[] = {
        {"500", false, "unchanged", "FAILED Response HTTP STATUS is [500]"},
        {"404", false, "unchanged", "FAILED Response HTTP STATUS is [404]"},
        {"empty", true, "", ""},
        {"pieces,false", true, "{\"Result\":false}", ""},
        {"nonjson", true, "this is not json", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.modes);
        PostHTTP http;
        std::string response = "unchanged";
        EXPECT_EQ(http.Post(collector.Url("getseedkey", c.modes), "{\"Key\":\"\"}", response), c.ok);
        EXPECT_EQ(response, c.response);
        EXPECT_EQ(http.GetFailureText(), c.failure);
    }
}

TEST_F(PostHttpTest, FailsWithoutReachingAServer) {
    TempDir empty;
    int deadPort = 0;
    {
        TestServer gone("file_server.py", {"--root", empty.Path()});
        deadPort = gone.Port();
    }
    struct Case {
        std::string url;
        std::string body;
        std::string failurePrefix;
    } cases[] = {
        {"https://127.0.0.1:" + std::to_string(deadPort) + "/postseed", "{}", "FAILED WinHttpSendRequest["},
        {"not a url", "{}", "FAILED WinHttpConnect["},
        {"ftp://127.0.0.1/postseed", "{}", "FAILED WinHttpConnect["},
        {"", "{}", "FAILED WinHttpConnect["},
        {collector.Url("getseedkey"), "", "RequestResponse() Unexpected Exception Occurred [0]"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.url);
        PostHTTP http;
        std::string response = "unchanged";
        EXPECT_FALSE(http.Post(c.url, c.body, response));
        EXPECT_EQ(response, "unchanged");
        EXPECT_EQ(http.GetFailureText().rfind(c.failurePrefix, 0), 0u) << http.GetFailureText();
    }
    EXPECT_EQ(collector.Reports().size(), 0u);  // the empty body never left
}

// The limits, as limits (shortened to 1 second without a byte): each
// hanging server is given up on after the stall limit, not when it goes away
// and not at the cap on the whole request.
TEST_F(PostHttpTest, AServerThatNeverAnswersTimesOut) {
    using Clock = std::chrono::steady_clock;
    ScopedPostLimits brief({1000, 1, 20000});
    TestServer silent("collector.py", {"--silent"});
    struct Case {
        const char* name;
        std::string url;
        const char* failure;
    } cases[] = {
        {"TLS completes, the answer never comes", collector.Url("postseed", "stall"),
         "FAILED WinHttpReceiveResponse[28]"},  // CURLE_OPERATION_TIMEDOUT
        {"the connection is accepted, TLS never starts",
         "https://127.0.0.1:" + std::to_string(silent.Port()) + "/postseed", "FAILED WinHttpSendRequest[28]"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        PostHTTP http;
        std::string response = "unchanged";
        const Clock::time_point before = Clock::now();
        EXPECT_FALSE(http.Post(c.url, "{\"seed\":\"x\"}", response));
        const Clock::duration took = Clock::now() - before;
        EXPECT_GE(took, std::chrono::milliseconds(900));
        // libcurl averages the rate over its last 5 seconds, so a stall after
        // the request went out is seen 1 to 7 seconds later; either way it
        // ends well before the 20 seconds that the whole request may take.
        EXPECT_LT(took, std::chrono::seconds(18));
        EXPECT_EQ(response, "unchanged");
        EXPECT_EQ(http.GetFailureText(), c.failure);
    }
}

// The request is ended by the flag (CURLE_ABORTED_BY_CALLBACK), not by the
// 5-second stall limit (which would end it with CURLE_OPERATION_TIMEDOUT).
TEST_F(PostHttpTest, TheCancelFlagEndsARequestUnderWay) {
    std::atomic<bool> cancel{false};
    PostHTTP http;
    http.SetCancelFlag(&cancel);
    std::thread canceller([&cancel] {
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
        cancel = true;
    });
    std::string response = "unchanged";
    EXPECT_FALSE(http.Post(collector.Url("postseed", "stall"), "{\"seed\":\"x\"}", response));
    canceller.join();
    EXPECT_EQ(http.GetFailureText(), "FAILED WinHttpReceiveResponse[42]");
    EXPECT_EQ(response, "unchanged");
}

TEST_F(PostHttpTest, CertificatesAreChecked) {
    // A bundle that does not hold the collector's CA: the request fails.
    const std::string saved = collector.CaFile();
    setenv("CURL_CA_BUNDLE", "/nonexistent/ca.pem", 1);
    setenv("SSL_CERT_FILE", saved.c_str(), 1);
    {
        // CURL_CA_BUNDLE wins over SSL_CERT_FILE.
        PostHTTP http;
        std::string response;
        EXPECT_FALSE(http.Post(collector.Url("getseedkey"), "{}", response));
    }
    unsetenv("CURL_CA_BUNDLE");
    {
        PostHTTP http;
        std::string response;
        EXPECT_TRUE(http.Post(collector.Url("getseedkey"), "{}", response)) << http.GetFailureText();
    }
    unsetenv("SSL_CERT_FILE");
    {
        // The system's trust store alone does not know the test CA.
        PostHTTP http;
        std::string response;
        EXPECT_FALSE(http.Post(collector.Url("getseedkey"), "{}", response));
    }
    setenv("CURL_CA_BUNDLE", saved.c_str(), 1);
}

TEST_F(PostHttpTest, PlainHttpUrlsArePostedWithoutTls) {
    const std::string source = TestServer::SourceDir();
    TestServer plain("collector.py", {"--private-key", source + "/demo/collector_private_key.pem", "--plain"});
    PostHTTP http;
    std::string response;
    ASSERT_TRUE(http.Post(plain.Url("getseedkey"), "{\"Key\":\"\"}", response)) << http.GetFailureText();
    EXPECT_EQ(response, "{\"Result\": true, \"Key\": \"K1\"}");
    // TLS spoken to a plain server fails.
    PostHTTP secure;
    EXPECT_FALSE(secure.Post("https://127.0.0.1:" + std::to_string(plain.Port()) + "/getseedkey", "{}", response));
}

TEST(PostHttpUrlTest, CrackUrlSplitsTheParts) {
    struct Case {
        const char* url;
        const char* scheme;
        const char* host;
        unsigned port;
        const char* path;
        const char* extra;
    } cases[] = {
        {"https://collector.example/seed/postseed", "https", "collector.example", 443, "/seed/postseed", ""},
        {"http://127.0.0.1:8080/a?b=1#c", "http", "127.0.0.1", 8080, "/a", "?b=1#c"},
        {"https://127.0.0.1:47811", "https", "127.0.0.1", 47811, "/", ""},
        {"http://host/x?y", "http", "host", 80, "/x", "?y"},
        {"ftp://host/x", "", "", 0, "", ""},
        {"no url at all", "", "", 0, "", ""},
        {"", "", "", 0, "", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.url);
        const UrlParts parts = PostHTTP::CrackUrl(c.url);
        EXPECT_EQ(parts.scheme, c.scheme);
        EXPECT_EQ(parts.host, c.host);
        EXPECT_EQ(parts.port, c.port);
        EXPECT_EQ(parts.path, c.path);
        EXPECT_EQ(parts.extraInfo, c.extra);
        EXPECT_EQ(parts.object, wxString(c.path) + c.extra);
    }
}

TEST(PostHttpUrlTest, CombineStringFormatsAndCuts) {
    EXPECT_EQ(PostHTTP::CombineString("FAILED WinHttpOpen[%d]", 12), "FAILED WinHttpOpen[12]");
    const std::string longText(5000, 'z');
    EXPECT_EQ(PostHTTP::CombineString("%s", longText.c_str()).size(), 2047u);
}

}  // namespace
