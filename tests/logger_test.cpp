/*
 * Drives the logger through real files: a test opens a Logger on a path in a temporary folder,
 * logs, then reads the file back as raw bytes. Lines must have the form of six digits, a clock
 * time, a tag such as [E], the message and one line feed. Two tests need no file: one formats a
 * line under a changed C locale, the other captures standard error. Both touch process-wide state,
 * the locale and the logger held by AppServices.
 */
#include "core/app_services.h"
#include "log/logger.h"
#include "support/temp_dir.h"
#include "support/wx_environment.h"

#include <gtest/gtest.h>

#include <clocale>
#include <fstream>
#include <regex>
#include <sstream>
#include <thread>
#include <vector>

static auto* const kEnv = ::testing::AddGlobalTestEnvironment(new WxBaseEnvironment);

namespace {
std::string ReadAll(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}
}  // namespace

TEST(Logger, LinesCarryTimestampTagAndMessageVerbatim) {
    TempDir dir;
    const std::string path = dir.Path() + "/2026-12-15.log";
    Logger logger;
    ASSERT_TRUE(logger.Open(path));

    // The percent signs must come out unchanged, so a message is never treated as a format string.
    // The next message brings its own line feed, and the pattern below allows just one there.
    logger.ErrorLog("disk %s is 100% full");
    logger.WarnLog("ends with a line feed\n");
    logger.DebugLog("Check resume : file not found");

    // The logger is still open here, so its records must have reached the file by the time the
    // calls return.
    const std::string text = ReadAll(path);
    const std::regex lines(
        "\\d{6} \\d{2}:\\d{2}:\\d{2}\\[E\\] disk %s is 100% full\n"
        "\\d{6} \\d{2}:\\d{2}:\\d{2}\\[W\\] ends with a line feed\n"
        "\\d{6} \\d{2}:\\d{2}:\\d{2}\\[D\\] Check resume : file not found\n");
    EXPECT_TRUE(std::regex_match(text, lines)) << text;
}

TEST(Logger, OpensOnceAndAppendsAcrossStartups) {
    TempDir dir;
    const std::string first = dir.Path() + "/a.log";
    const std::string second = dir.Path() + "/b.log";
    {
        Logger logger;
        ASSERT_TRUE(logger.Open(first));
        EXPECT_FALSE(logger.Open(second)) << "a logger is opened once";
        logger.ErrorLog("one");
    }
    {
        Logger logger;
        ASSERT_TRUE(logger.Open(first));
        logger.ErrorLog("two");
    }
    const std::string text = ReadAll(first);
    EXPECT_NE(text.find("[E] one\n"), std::string::npos);
    EXPECT_NE(text.find("[E] two\n"), std::string::npos);
    EXPECT_LT(text.find("one"), text.find("two"));
    EXPECT_EQ(ReadAll(second), "");
}

TEST(Logger, UnrepresentableTextFallsBackToAsciiWithUnderscores) {
    // Copied into a string because the next setlocale call may overwrite the text the pointer
    // refers to.
    const std::string saved = std::setlocale(LC_CTYPE, nullptr);
    std::setlocale(LC_CTYPE, "C");  // the narrow encoding is plain ASCII now
    // The last two characters take two and three bytes in UTF-8, yet each must become a single
    // underscore: replacement goes by character, not by byte.
    const std::string line = Logger::FormatLine("[E] ", wxString::FromUTF8("caf\xC3\xA9 \xE2\x82\xAC"));
    std::setlocale(LC_CTYPE, saved.c_str());
    EXPECT_TRUE(std::regex_match(line, std::regex("\\d{6} \\d{2}:\\d{2}:\\d{2}\\[E\\] caf_ _\n"))) << line;
}

TEST(Logger, RecordsFromWorkerThreadsAreWrittenWhole) {
    TempDir dir;
    const std::string path = dir.Path() + "/t.log";
    Logger logger;
    ASSERT_TRUE(logger.Open(path));
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t) {
        threads.emplace_back([&logger, t] {
            for (int i = 0; i < 200; ++i) logger.ErrorLog(wxString::Format("worker %d record %d", t, i));
        });
    }
    for (auto& thread : threads) thread.join();
    std::istringstream lines(ReadAll(path));
    std::string line;
    int count = 0;
    const std::regex shape("\\d{6} \\d{2}:\\d{2}:\\d{2}\\[E\\] worker \\d record \\d+");
    while (std::getline(lines, line)) {
        EXPECT_TRUE(std::regex_match(line, shape)) << line;
        ++count;
    }
    // Four threads with 200 records each. A lost record changes the count, and two mixed into one
    // line break the pattern.
    EXPECT_EQ(count, 800);
}

TEST(Logger, ServicesFallBackToStandardErrorWithoutAnApplication) {
    // No application registered a logger: records still go somewhere sane.
    AppServices::SetLogger(nullptr);
    testing::internal::CaptureStderr();
    AppServices::GetLogger()->WarnLog("late record");
    const std::string err = testing::internal::GetCapturedStderr();
    EXPECT_NE(err.find("[W] late record\n"), std::string::npos);
}
