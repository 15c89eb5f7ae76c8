// What follows a failed attempt at a file, without a server: the class the
// attempt is judged by (a lost network, bytes that count or trickled, an
// attempt without a failed transfer), and the failure a run ends with when
// the policy gives up.

#include "config/resumer_info.h"
#include "core/unexpected_error.h"
#include "download/connection_set.h"
#include "download/crash_state_writer.h"
#include "download/download_item.h"
#include "download/file_sources.h"
#include "download/retry_orchestrator.h"
#include "download/run_failure.h"
#include "download/run_figures.h"
#include "net/curler.h"
#include "support/curl_wx_environment.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <chrono>
#include <memory>
#include <vector>

namespace {

const auto* const kEnv = ::testing::AddGlobalTestEnvironment(new CurlWxEnvironment);

using Clock = RetryOrchestrator::Clock;
using Action = ReconnectPolicy::Action;
using std::chrono::seconds;

// The parts a RetryOrchestrator carries out its verdicts on.
struct Engine {
    DownloadItemList items{std::make_shared<DownloadItem>("g", "id", "/tmp/none/f.bin", "http://127.0.0.1:9/f.bin",
                                                          100, 0)};
    CURLer curler;
    CrashStateWriter crashState;
    FileSources sources;
    RunFigures figures{items};
    ConnectionSet connections{curler, crashState, sources, figures};
    RetryOrchestrator retries{connections};
};

TEST(RetryOrchestrator, JudgesEachFailedAttemptByWhatItShowed) {
    enum class Showed { Nothing, LostNetwork, Trickled };
    struct Step {
        Showed showed;
        bool newBytes;
        Action action;
        Clock::duration wait;
    };
    struct Case {
        const char* name;
        std::vector<Step> steps;
    } cases[] = {
        {"a lost network counts down, longer each time",
         {{Showed::LostNetwork, false, Action::Wait, seconds(1)}, {Showed::LostNetwork, false, Action::Wait, seconds(2)}}},
        {"a lost network after new bytes tries at once", {{Showed::LostNetwork, true, Action::RetryNow, {}}}},
        {"bytes of a run where every answer trickled are no progress",
         {{Showed::Trickled, true, Action::Wait, seconds(1)}, {Showed::Trickled, true, Action::Wait, seconds(2)}}},
        // Such an attempt ended short without a failed transfer (a file of
        // another length): three tries, then the end.
        {"no failed transfer is an error, tried three times",
         {{Showed::Nothing, false, Action::RetryNow, {}},
          {Showed::Nothing, false, Action::RetryNow, {}},
          {Showed::Nothing, false, Action::GiveUp, {}}}},
        {"new bytes start the tries afresh",
         {{Showed::Nothing, false, Action::RetryNow, {}},
          {Showed::Nothing, false, Action::RetryNow, {}},
          {Showed::Nothing, true, Action::RetryNow, {}},
          {Showed::Nothing, false, Action::RetryNow, {}}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Engine engine;
        const Clock::time_point start = Clock::now();
        engine.retries.StartFile(start, std::chrono::minutes(10));
        for (size_t i = 0; i < c.steps.size(); ++i) {
            SCOPED_TRACE(i);
            const Step& step = c.steps[i];
            engine.retries.BeginAttempt();
            if (step.showed == Showed::LostNetwork) engine.retries.SetTransient();
            if (step.showed == Showed::Trickled) engine.retries.Trickled();
            const ReconnectPolicy::Verdict verdict = engine.retries.AttemptFailed(step.newBytes, start);
            EXPECT_EQ(verdict.action, step.action);
            EXPECT_EQ(verdict.wait, step.wait);
        }
    }
}

TEST(RetryOrchestrator, GivingUpEndsTheRunWithItsCause) {
    struct Case {
        const char* name;
        ReconnectPolicy::Cause cause;
        long status;
        const char* key;  // null: the run ends as unexpected
        const char* detail;
    } cases[] = {
        {"the server stayed away", ReconnectPolicy::Cause::ServerUnreachable, 0, "E_SERVER_UNREACHABLE", "127.0.0.1:9"},
        {"an HTTP status", ReconnectPolicy::Cause::HttpStatus, 503, "E_HTTP_STATUS", "503"},
        {"no status to name", ReconnectPolicy::Cause::HttpStatus, 0, nullptr, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Engine engine;
        engine.retries.StartFile(Clock::now(), seconds(1));
        ReconnectPolicy::Verdict verdict;
        verdict.action = Action::GiveUp;
        verdict.cause = c.cause;
        verdict.httpStatus = c.status;
        try {
            engine.retries.GiveUp(*engine.items[0], verdict);
        } catch (const RunFailure& failure) {
            ASSERT_NE(c.key, nullptr) << failure.key;
            EXPECT_EQ(failure.key, c.key);
            EXPECT_EQ(failure.detail, c.detail);
            continue;
        } catch (const unexpected_error&) {
            EXPECT_EQ(c.key, nullptr);
            continue;
        }
        ADD_FAILURE() << "GiveUp returned";
    }
}

TEST(RunFailure, AFailedWriteNamesTheFolderAndAFullDiskSaysSo) {
    const DownloadItem item("g", "id", "/data/games/f.bin", "http://127.0.0.1:9/f.bin", 100, 0);
    struct Case {
        int error;
        const char* key;
    } cases[] = {{ENOSPC, "E_DISK_FULL"}, {EDQUOT, "E_DISK_FULL"}, {EACCES, "E_DISK_WRITE"}, {EIO, "E_DISK_WRITE"}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.error);
        const RunFailure failure = RunFailure::WriteFailed(c.error, item);
        EXPECT_EQ(failure.key, c.key);
        EXPECT_EQ(failure.detail, "/data/games");
    }
    EXPECT_EQ(RunFailure::FileChanged(item).detail, "f.bin");
}

}  // namespace
