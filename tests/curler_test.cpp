// CURLer against the loopback file server: documents, sizes, ranges and the
// multi-handle operations, with real sockets and real files.

#include "core/app_services.h"
#include "net/curler.h"
#include "support/log_capture.h"
#include "support/curl_wx_environment.h"
#include "support/fetch_limits.h"
#include "support/random_bytes.h"
#include "support/temp_dir.h"
#include "support/test_server.h"

#include <gtest/gtest.h>

#include <curl/curl.h>
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <future>
#include <memory>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

namespace {

const auto* const kEnv = ::testing::AddGlobalTestEnvironment(new CurlWxEnvironment);

std::string Text(const std::vector<char>& v) { return std::string(v.begin(), v.end()); }

class CurlerTest : public ::testing::Test {
protected:
    void SetUp() override {
        doc = dir.Write("doc.xml", "<config a=\"1\"/>");
        dir.Write("empty", "");
        dir.Write("dir with blank/a b.txt", "blank");
        big = RandomBytes(300000, 7);
        dir.Write("big.bin", big);
        server = std::make_unique<TestServer>("file_server.py", std::vector<std::string>{"--root", dir.Path()});
    }

    std::string Log() { return captured.Text(); }
    std::string Stats() {
        std::vector<char> out;
        CURLer().Fetch(server->Url("_stats"), out);
        return std::string(out.data());
    }
    // A port on which nothing listens any more.
    static int DeadPort() {
        TempDir empty;
        TestServer gone("file_server.py", {"--root", empty.Path()});
        return gone.Port();
    }

    TempDir dir;
    LogCapture captured;
    std::unique_ptr<TestServer> server;
    std::string doc, big;
};

TEST(CurlerChecks, MessagesCarryTextAndCode) {
    try {
        CURLer::CheckCode(CURLE_COULDNT_CONNECT);
        FAIL();
    } catch (const std::runtime_error& e) {
        EXPECT_STREQ(e.what(), "Invalid code of http accessor : Couldn't connect to server[7]");
    }
    try {
        CURLer::CheckMultiCode(CURLM_BAD_HANDLE);
        FAIL();
    } catch (const std::runtime_error& e) {
        EXPECT_STREQ(e.what(), "Invalid m code of http accessor : Invalid multi handle[1]");
    }
    try {
        CURLer::CheckHandle(nullptr);
        FAIL();
    } catch (const std::runtime_error& e) {
        EXPECT_STREQ(e.what(), "Invalid handle of http accessor");
    }
    EXPECT_NO_THROW(CURLer::CheckCode(CURLE_OK));
    EXPECT_NO_THROW(CURLer::CheckStatus(399));
    EXPECT_NO_THROW(CURLer::CheckStatus(0));
    EXPECT_THROW(CURLer::CheckStatus(400), std::runtime_error);
    EXPECT_FALSE(CURLer::IsErrorStatus(206));
    EXPECT_TRUE(CURLer::IsErrorStatus(500));
}

// The server a failure names: host and port, whatever else the address holds.
TEST(CurlerChecks, ServerOfNamesHostAndPort) {
    const struct {
        const char* url;
        const char* server;
    } cases[] = {
        {"http://127.0.0.1:8080/files/a.bin", "127.0.0.1:8080"},
        {"https://cdn.example.test/a.bin?x=1#top", "cdn.example.test"},
        {"http://user:secret@mirror.example.test:81/a.bin", "mirror.example.test:81"},
        {"http://[::1]:9000/a.bin", "[::1]:9000"},
        {"http://127.0.0.1:8080/a b/%C3%A9.bin", "127.0.0.1:8080"},
        {"not a url at all", "not a url at all"},
    };
    for (const auto& c : cases) EXPECT_EQ(CURLer::ServerOf(c.url), c.server) << c.url;
}

TEST_F(CurlerTest, FetchDocumentsAndFailures) {
    struct Case {
        const char* name;
        std::string path;
        std::string body;   // expected content (without the added zero byte)
        const char* error;  // expected message, or null
    };
    const std::string unreachable = "http://127.0.0.1:" + std::to_string(DeadPort()) + "/doc.xml";
    const Case cases[] = {
        {"document", server->Url("doc.xml"), "<config a=\"1\"/>", nullptr},
        {"empty 200", server->Url("empty"), "", nullptr},
        {"blank in path", server->Url("dir with blank/a b.txt"), "blank", nullptr},
        {"chunked, no length", server->Url("_f/nolength/doc.xml"), "<config a=\"1\"/>", nullptr},
        {"404", server->Url("_f/404/doc.xml"), "", "Unexpected http status code of http accessor [404]"},
        {"missing file", server->Url("nothing.xml"), "", "Unexpected http status code of http accessor [404]"},
        {"500", server->Url("_f/500/doc.xml"), "", "Unexpected http status code of http accessor [500]"},
        {"dropped", server->Url("_f/drop=5/doc.xml"), "", "Invalid code of http accessor : Transferred a partial file[18]"},
        {"unreachable", unreachable, "", "Invalid code of http accessor : Couldn't connect to server[7]"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        CURLer curler;
        std::vector<char> out = {'o', 'l', 'd'};
        if (c.error) {
            try {
                curler.Fetch(c.path, out);
                ADD_FAILURE() << "no exception";
            } catch (const std::runtime_error& e) {
                EXPECT_STREQ(e.what(), c.error);
            }
            EXPECT_EQ(Text(out).find("old"), std::string::npos);  // cleared before the request
        } else {
            curler.Fetch(c.path, out);
            ASSERT_EQ(out.size(), c.body.size() + 1);
            EXPECT_EQ(out.back(), '\0');
            EXPECT_EQ(std::string(out.data(), c.body.size()), c.body);
        }
    }
    // The blank went out percent-encoded and reached the file.
    const std::string stats = Stats();
    const size_t entry = stats.find("\"/dir with blank/a b.txt\": {");
    ASSERT_NE(entry, std::string::npos) << stats;
    EXPECT_EQ(stats.find("\"count\": 1,", entry), stats.find("\"count\": ", entry)) << stats;
    EXPECT_EQ(CURLer::EscapeUrl("http://127.0.0.1:1/a b/c%20d"), "http://127.0.0.1:1/a%20b/c%20d");
}

TEST_F(CurlerTest, QueryContentLength) {
    struct Case {
        const char* name;
        std::string url;
        double length;
        const char* logged;  // start of the error line, or null
    };
    const std::string unreachable = "http://127.0.0.1:" + std::to_string(DeadPort()) + "/big.bin";
    const Case cases[] = {
        {"known size", server->Url("big.bin"), 300000, nullptr},
        {"empty file", server->Url("empty"), 0, nullptr},
        {"no length", server->Url("_f/nolength/big.bin"), -1, nullptr},
        {"404", server->Url("_f/404/big.bin"), 0, "Unexpected http status code of http accessor [404]"},
        {"500", server->Url("_f/500/big.bin"), 0, "Unexpected http status code of http accessor [500]"},
        {"unreachable", unreachable, 0, "Invalid code of http accessor : "},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        size_t before = Log().size();
        EXPECT_EQ(CURLer().QueryContentLength(c.url), c.length);
        std::string added = Log().substr(before);
        if (c.logged) {
            EXPECT_NE(added.find(std::string("[E] ") + c.logged), std::string::npos) << added;
        } else {
            EXPECT_EQ(added, "");
        }
    }
    // HEAD only: no body was sent for the size queries.
    EXPECT_NE(Stats().find("\"/big.bin\": {\"count\": 4, \"get\": 0, \"head\": 4"), std::string::npos) << Stats();
}

size_t Collect(char* data, size_t size, size_t count, void* target) {
    static_cast<std::string*>(target)->append(data, size * count);
    return size * count;
}

TEST_F(CurlerTest, RangeTransferSendsStartAndEnd) {
    struct Case {
        uint64_t start, end;
        const char* header;
        std::string body;
    };
    const Case cases[] = {
        {0, 1048576, "bytes=0-1048576", big},
        {1000, 5000, "bytes=1000-5000", big.substr(1000, 4001)},
        {299990, 300000, "bytes=299990-300000", big.substr(299990)},
    };
    CURLer curler;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.header);
        std::string got;
        CurlEasyPtr handle = curler.CreateRangeTransfer(server->Url("big.bin"), &got, &Collect, c.start, c.end);
        ASSERT_TRUE(handle);
        ASSERT_EQ(curl_easy_perform(handle.get()), CURLE_OK);
        EXPECT_EQ(CURLer::GetResponseCode(handle.get()), 206);
        EXPECT_EQ(got, c.body);
        EXPECT_NE(Stats().find(std::string("\"range\": \"") + c.header + "\""), std::string::npos);
    }
}

TEST_F(CurlerTest, MultiDrivesTransferToCompletion) {
    CURLer curler;
    CurlMultiPtr multi = curler.CreateMulti();
    std::string got;
    CurlEasyPtr handle = curler.CreateRangeTransfer(server->Url("_f/rate=2000000/big.bin"), &got, &Collect, 0, 300000);
    EXPECT_EQ(CURLer::AddTransfer(multi.get(), handle.get()), CURLM_OK);
    int running = 0;
    CURLer::PerformAll(multi.get(), running);
    while (running) {
        EXPECT_GE(CURLer::WaitActivity(multi.get()), 0);
        CURLer::PerformAll(multi.get(), running);
    }
    int remaining = -1;
    CURLMsg* message = CURLer::ReadDone(multi.get(), remaining);
    ASSERT_NE(message, nullptr);
    EXPECT_EQ(message->easy_handle, handle.get());
    EXPECT_EQ(message->data.result, CURLE_OK);
    EXPECT_EQ(CURLer::ReadDone(multi.get(), remaining), nullptr);
    EXPECT_EQ(got, big);
    EXPECT_GT(CURLer::GetSpeed(handle.get()), 0u);
    EXPECT_EQ(CURLer::GetSpeed(nullptr), 0u);
    CURLer::DetachTransfer(multi.get(), handle.get());
    CURLer::DestroyTransfer(handle);
    CURLer::DestroyMulti(multi);
    EXPECT_FALSE(handle);
    EXPECT_FALSE(multi);
}

TEST_F(CurlerTest, WaitActivityTellsQuietFromWakeUp) {
    CURLer curler;
    CurlMultiPtr multi = curler.CreateMulti();
    std::string got;
    CurlEasyPtr handle = curler.CreateRangeTransfer(server->Url("_f/stall/big.bin"), &got, &Collect, 0, 300000);
    CURLer::AddTransfer(multi.get(), handle.get());
    int running = 0;
    CURLer::PerformAll(multi.get(), running);
    // Let the request go out and the headers come back; then nothing more.
    int quiet = -1;
    for (int i = 0; i < 20 && quiet != 0; ++i) {
        quiet = CURLer::WaitActivity(multi.get(), 300);
        CURLer::PerformAll(multi.get(), running);
    }
    EXPECT_EQ(quiet, 0);
    EXPECT_EQ(running, 1);

    // A wake-up from another thread is activity, not a quiet period.
    std::thread waker([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        CURLer::WakeUp(multi.get());
    });
    EXPECT_EQ(CURLer::WaitActivity(multi.get(), 20000), 1);
    waker.join();
    CURLer::DetachTransfer(multi.get(), handle.get());
}

}  // namespace

namespace {

using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

// A listening socket whose accept queue is full, so that a further
// connection attempt is never answered (its SYNs are dropped).
class FullBacklog {
public:
    FullBacklog() {
        listener = ::socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t length = sizeof address;
        if (::bind(listener, reinterpret_cast<sockaddr*>(&address), length) != 0 || ::listen(listener, 0) != 0 ||
            ::getsockname(listener, reinterpret_cast<sockaddr*>(&address), &length) != 0)
            throw std::runtime_error("cannot listen");
        port = ntohs(address.sin_port);
        // Fill the queue until a connection attempt stays pending.
        for (int i = 0; i < 8 && !full; ++i) {
            const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK, 0);
            fillers.push_back(fd);
            if (::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0) continue;
            pollfd p{fd, POLLOUT, 0};
            full = ::poll(&p, 1, 300) == 0;
        }
    }
    ~FullBacklog() {
        Close();
        for (int fd : fillers) ::close(fd);
    }
    void Close() {
        if (listener >= 0) ::close(listener);
        listener = -1;
    }
    std::string Url() const { return "http://127.0.0.1:" + std::to_string(port) + "/doc.xml"; }

    bool full = false;

private:
    int listener = -1;
    int port = 0;
    std::vector<int> fillers;
};

struct FetchOutcome {
    bool timeLimit = false;  // ended with CURLer::TimeLimitError
    std::string error;
    Clock::duration took{};
};

// Fetches on a helper thread. If it is still running after bound, the
// check fails and unblock() makes the server let go, so a missing limit
// fails the test instead of hanging it.
FetchOutcome TimedFetch(const std::string& url, Clock::duration bound, const std::function<void()>& unblock,
                        const std::atomic<bool>* cancel = nullptr) {
    auto run = std::async(std::launch::async, [url, cancel] {
        FetchOutcome outcome;
        const Clock::time_point before = Clock::now();
        try {
            CURLer curler;
            std::vector<char> out;
            curler.Fetch(wxString::FromUTF8(url), out, cancel);
        } catch (const CURLer::TimeLimitError& e) {
            outcome.timeLimit = true;
            outcome.error = e.what();
        } catch (const std::runtime_error& e) {
            outcome.error = e.what();
        }
        outcome.took = Clock::now() - before;
        return outcome;
    });
    if (run.wait_for(bound) != std::future_status::ready) {
        ADD_FAILURE() << "the fetch was still running after " << std::chrono::duration<double>(bound).count() << " s";
        unblock();
    }
    return run.get();
}

// Each limit ends its fetch once it has passed. Without it the fetch would
// hang until the server lets go: the watchdog of 20 seconds (under the
// production stall limit of 30) catches that on a loaded machine too.
TEST_F(CurlerTest, FetchGivesUpOnServersThatHang) {
    ScopedFetchLimits limits({500, 1});
    FullBacklog backlog;
    ASSERT_TRUE(backlog.full) << "could not fill the accept queue";
    auto silent = std::make_unique<TestServer>("collector.py", std::vector<std::string>{"--silent"});
    struct Case {
        const char* name;
        std::string url;
        std::function<void()> unblock;
        Clock::duration atLeast, atMost;
    } cases[] = {
        {"connection never completes", backlog.Url(), [&] { backlog.Close(); }, 450ms, 20s},
        {"accepted, never answered", "http://127.0.0.1:" + std::to_string(silent->Port()) + "/doc.xml",
         [&] { silent.reset(); }, 900ms, 20s},
        {"headers, then no byte", server->Url("_f/stall/doc.xml"), [&] { server.reset(); }, 900ms, 20s},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const FetchOutcome outcome = TimedFetch(c.url, c.atMost, c.unblock);
        EXPECT_TRUE(outcome.timeLimit) << outcome.error;
        EXPECT_EQ(outcome.error, "Invalid code of http accessor : Timeout was reached[28]");
        EXPECT_GE(outcome.took, c.atLeast);
    }
}

// A slow answer that keeps moving is not a stall.
TEST_F(CurlerTest, ASlowButMovingAnswerIsNotCutOff) {
    ScopedFetchLimits limits({500, 1});
    dir.Write("slow.bin", std::string(9000, 's'));
    CURLer curler;
    std::vector<char> out;
    const Clock::time_point before = Clock::now();
    curler.Fetch(server->Url("_f/rate=3000/slow.bin"), out);
    EXPECT_GE(Clock::now() - before, 2s);
    EXPECT_EQ(out.size(), 9001u);
}

// The flag ends the fetch (the callback's abort, 42), not a time limit; the
// silent server alone would hold it for the 30-second stall limit.
TEST_F(CurlerTest, ACancelFlagEndsAFetchAtOnce) {
    TestServer silent("collector.py", {"--silent"});
    std::atomic<bool> cancel{false};
    std::thread canceller([&cancel] {
        std::this_thread::sleep_for(300ms);
        cancel = true;
    });
    const FetchOutcome outcome =
        TimedFetch("http://127.0.0.1:" + std::to_string(silent.Port()) + "/doc.xml", 20s, [] {}, &cancel);
    canceller.join();
    EXPECT_FALSE(outcome.timeLimit);
    EXPECT_EQ(outcome.error, "Invalid code of http accessor : Operation was aborted by an application callback[42]");
}

}  // namespace

namespace {

// A TCP listener on 127.0.0.1 that only notes whether anyone connected: it
// stands for a local service that another protocol could reach.
class Listener {
public:
    Listener() {
        for (int port = 47833; port <= 47849 && fd < 0; ++port) {
            fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
            sockaddr_in address{};
            address.sin_family = AF_INET;
            address.sin_port = htons(static_cast<uint16_t>(port));
            address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
            if (::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0 && ::listen(fd, 8) == 0) {
                bound = port;
            } else {
                ::close(fd);
                fd = -1;
            }
        }
    }
    ~Listener() {
        if (fd >= 0) ::close(fd);
    }
    int Port() const { return bound; }
    // A connection waits to be accepted once a client has connected.
    bool Contacted() const {
        pollfd wait{fd, POLLIN, 0};
        return ::poll(&wait, 1, 100) > 0;
    }

private:
    int fd = -1;
    int bound = 0;
};

}  // namespace

// Only http and https are spoken, on the first request and after
// redirects: URLs of other schemes, listed or redirected to, fail with
// their log line and never reach the service behind them.
TEST_F(CurlerTest, OnlyHttpAndHttpsAreSpoken) {
    Listener service;
    ASSERT_GT(service.Port(), 0);
    const std::string at = "127.0.0.1:" + std::to_string(service.Port());
    const std::vector<std::pair<std::string, std::string>> others = {
        {"gopher", "gopher://" + at + "/_SET%20pwned%201"},
        {"dict", "dict://" + at + "/info"},
        {"ftp", "ftp://" + at + "/x"},
        {"scp", "scp://" + at + "/x"},
        {"file", "file:///etc/passwd"},
    };
    std::vector<std::string> redirects;
    for (const auto& [scheme, url] : others) redirects.push_back("--redirect=/to-" + scheme + "=" + url);
    redirects.insert(redirects.begin(), {"--root", dir.Path()});
    TestServer mover("file_server.py", redirects);

    struct Case {
        std::string name;
        std::string url;
        std::string message;  // what the failure says
        bool listed;
    };
    std::vector<Case> cases;
    for (const auto& [scheme, url] : others) {
        cases.push_back({scheme + " listed", url, "Unsupported protocol of http accessor : " + scheme + ", url : ", true});
        cases.push_back({"redirect into " + scheme, mover.Url("to-" + scheme),
                         "Invalid code of http accessor : Unsupported protocol[1]", false});
    }
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<char> out;
        try {
            CURLer().Fetch(wxString::FromUTF8(c.url), out);
            ADD_FAILURE() << "fetched";
        } catch (const std::runtime_error& e) {
            EXPECT_EQ(std::string(e.what()).rfind(c.message, 0), 0u) << e.what();
        }
        EXPECT_EQ(Text(out).find("root:"), std::string::npos);

        const size_t before = Log().size();
        EXPECT_EQ(CURLer().QueryContentLength(wxString::FromUTF8(c.url)), 0);
        EXPECT_NE(Log().substr(before).find("[E] " + c.message), std::string::npos) << Log().substr(before);

        std::string body;
        try {
            CurlEasyPtr handle = CURLer().CreateRangeTransfer(wxString::FromUTF8(c.url), &body, Collect, 0, 10);
            EXPECT_FALSE(c.listed) << "a transfer was configured";
            EXPECT_EQ(curl_easy_perform(handle.get()), CURLE_UNSUPPORTED_PROTOCOL);
        } catch (const std::runtime_error& e) {
            EXPECT_TRUE(c.listed) << e.what();
            EXPECT_EQ(std::string(e.what()).rfind(c.message, 0), 0u) << e.what();
            EXPECT_NE(std::string(e.what()).find(", range : 0-10"), std::string::npos) << e.what();
        }
        EXPECT_EQ(body.find("root:"), std::string::npos);
        EXPECT_FALSE(service.Contacted());
    }
}

// A redirect loop ends after 10 redirects, for a document fetch as for a
// size query and a file transfer: 11 requests each, not thousands.
TEST_F(CurlerTest, ARedirectLoopStopsAfterTenRedirects) {
    TestServer mover("file_server.py", {"--root", dir.Path(), "--redirect=/loop=/loop"});
    const wxString loop = wxString::FromUTF8(mover.Url("loop"));
    const auto requests = [&mover] {
        std::vector<char> out, reset;
        CURLer().Fetch(wxString::FromUTF8(mover.Url("_stats")), out);
        CURLer().Fetch(wxString::FromUTF8(mover.Url("_reset")), reset);
        const std::string stats(out.data());
        const size_t entry = stats.find("\"/loop\": {");
        const std::string key = "\"count\": ";
        const size_t at = entry == std::string::npos ? entry : stats.find(key, entry);
        return at == std::string::npos ? 0 : std::stoi(stats.substr(at + key.size()));
    };
    requests();
    // Without a limit the loop would never end: the watchdog cancels it.
    std::atomic<bool> cancel{false};
    std::promise<void> done;
    std::thread watchdog([&cancel, finished = done.get_future()] {
        if (finished.wait_for(std::chrono::seconds(60)) != std::future_status::ready) cancel = true;
    });
    std::vector<char> out;
    try {
        CURLer().Fetch(loop, out, &cancel);
        ADD_FAILURE() << "fetched";
    } catch (const std::runtime_error& e) {
        EXPECT_STREQ(e.what(), "Invalid code of http accessor : Number of redirects hit maximum amount[47]");
    }
    done.set_value();
    watchdog.join();
    EXPECT_EQ(requests(), 11);
    EXPECT_EQ(CURLer().QueryContentLength(loop), 0);
    EXPECT_EQ(requests(), 11);
    std::string body;
    CurlEasyPtr handle = CURLer().CreateRangeTransfer(loop, &body, Collect, 0, 10);
    EXPECT_EQ(curl_easy_perform(handle.get()), CURLE_TOO_MANY_REDIRECTS);
    EXPECT_EQ(requests(), 11);
    EXPECT_NE(Log().find("[E] Invalid code of http accessor : Number of redirects hit maximum amount[47]"),
              std::string::npos)
        << Log();
}
