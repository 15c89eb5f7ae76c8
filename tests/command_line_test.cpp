// The command line: the options table as main() uses it, and the real
// binary answering --help and --version without a display.

#include "app/command_line.h"
#include "build_settings.h"
#include "support/app_process.h"
#include "support/temp_dir.h"

#include <gtest/gtest.h>
#include <sys/wait.h>

#include <sstream>
#include <string>
#include <vector>

namespace {

struct Parsed {
    CommandLine::Outcome outcome;
    int exitCode;
    std::string out;
    std::string err;
    int connections;
};

Parsed Parse(std::vector<std::string> args) {
    args.insert(args.begin(), "brambleton");
    std::vector<char*> argv;
    for (std::string& a : args) argv.push_back(a.data());
    const std::vector<char*> given = argv;
    argv.push_back(nullptr);
    CommandLine commandLine;
    std::ostringstream out, err;
    const CommandLine::Outcome outcome = commandLine.Parse(int(given.size()), argv.data(), out, err);
    // The toolkit and the resume launcher get the arguments as given.
    EXPECT_EQ(std::vector<char*>(argv.begin(), argv.end() - 1), given);
    return {outcome, commandLine.ExitCode(), out.str(), err.str(), commandLine.Connections()};
}

TEST(CommandLine, OptionsAnswerAndPlainArgumentsRun) {
    const std::string version = std::string("brambleton ") + build_settings::kVersion + "\n";
    const std::string usage = CommandLine::Usage();
    ASSERT_EQ(usage.rfind("Usage:\n  brambleton [OPTION", 0), 0u) << usage;
    EXPECT_NE(usage.find("--help"), std::string::npos);
    EXPECT_NE(usage.find("--version"), std::string::npos);
    EXPECT_NE(usage.find("--connections=N"), std::string::npos) << usage;
    EXPECT_NE(usage.find("N from 1 to 99"), std::string::npos) << usage;

    using O = CommandLine::Outcome;
    struct Case {
        const char* name;
        std::vector<std::string> args;
        O outcome;
        int exitCode;
        std::string out;
        const char* errHas;  // nullptr: nothing on standard error
    } cases[] = {
        {"no arguments", {}, O::Run, 0, "", nullptr},
        {"plain arguments", {"two words", "$HOME;x", "100%", "-", ""}, O::Run, 0, "", nullptr},
        {"after the end of the options", {"--", "--bogus", "-x"}, O::Run, 0, "", nullptr},
        {"help", {"--help"}, O::Exit, 0, usage, nullptr},
        {"short help", {"-h"}, O::Exit, 0, usage, nullptr},
        {"help among plain arguments", {"a", "--help", "b"}, O::Exit, 0, usage, nullptr},
        {"version", {"--version"}, O::Exit, 0, version, nullptr},
        {"help wins over version", {"--version", "--help"}, O::Exit, 0, usage, nullptr},
        {"unknown long option", {"--bogus"}, O::Exit, 2, "", "brambleton: Unknown option --bogus\n\nUsage:"},
        {"unknown short option", {"a", "-x"}, O::Exit, 2, "", "Unknown option -x"},
        {"unknown option after a known one", {"--version", "--verbose"}, O::Exit, 2, "", "--verbose"},
        {"speed limit", {"--max-speed", "2MB"}, O::Run, 0, "", nullptr},
        {"speed limit joined", {"a", "--max-speed=500KB"}, O::Run, 0, "", nullptr},
        {"no speed limit", {"--max-speed", "0"}, O::Run, 0, "", nullptr},
        {"speed limit that is no rate", {"--max-speed", "fast"}, O::Exit, 2, "", "--max-speed: \"fast\" is not a rate"},
        {"speed limit without its rate", {"--max-speed"}, O::Exit, 2, "", "--max-speed"},
        {"connections", {"--connections", "3"}, O::Run, 0, "", nullptr},
        {"connections at the top", {"--connections=99"}, O::Run, 0, "", nullptr},
        {"connections zero", {"--connections", "0"}, O::Exit, 2, "", "--connections: 0 is not from 1 to 99"},
        {"connections negative", {"--connections", "-4"}, O::Exit, 2, "", "--connections: -4 is not from 1 to 99"},
        {"connections too many", {"--connections", "100"}, O::Exit, 2, "", "--connections: 100 is not from 1 to 99"},
        {"connections no number", {"--connections", "many"}, O::Exit, 2, "", "--connections"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const Parsed parsed = Parse(c.args);
        EXPECT_EQ(parsed.outcome, c.outcome);
        EXPECT_EQ(parsed.exitCode, c.exitCode);
        EXPECT_EQ(parsed.out, c.out);
        if (c.errHas) {
            EXPECT_NE(parsed.err.find(c.errHas), std::string::npos) << parsed.err;
            EXPECT_NE(parsed.err.find(usage), std::string::npos) << "the usage follows the mistake";
        } else {
            EXPECT_EQ(parsed.err, "");
        }
    }
}

TEST(CommandLine, ConnectionsComeFromTheOptionElseTheBuildSetting) {
    EXPECT_EQ(Parse({}).connections, build_settings::kMaxConnections);
    EXPECT_EQ(Parse({"--connections", "1"}).connections, 1);
    EXPECT_EQ(Parse({"--connections=99"}).connections, 99);
}

// The real binary, with no display at all: the options are answered
// before the toolkit would need one.
TEST(CommandLine, TheProgramAnswersWithoutADisplay) {
    TempDir dir;
    const std::string usage = CommandLine::Usage();
    struct Case {
        const char* args;
        int exitCode;
        std::string out;
        std::string err;
    } cases[] = {
        {"--help", 0, usage, ""},
        {"--version", 0, std::string("brambleton ") + build_settings::kVersion + "\n", ""},
        {"--bogus", 2, "", "brambleton: Unknown option --bogus\n\n" + usage},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.args);
        // Both display variables are removed from the child's environment only; the test process
        // keeps its own. The two output streams go to separate files, so text written to the wrong
        // one is noticed.
        const std::string command = "env -u DISPLAY -u WAYLAND_DISPLAY '" + AppProcess::Binary() + "' " + c.args +
                                    " >'" + dir.File("out") + "' 2>'" + dir.File("err") + "'";
        const int status = std::system(command.c_str());
        // system() gives a wait status, not the exit code: on Linux an exit code of 2 arrives as
        // 512. WEXITSTATUS means something only after a normal exit, so the test stops here
        // otherwise.
        ASSERT_TRUE(WIFEXITED(status));
        EXPECT_EQ(WEXITSTATUS(status), c.exitCode);
        EXPECT_EQ(dir.Read("out"), c.out);
        // Compared in full, unlike in the table above: the message, the blank line and the usage
        // must be all there is, and for --help and --version nothing may appear here, not even a
        // toolkit warning.
        EXPECT_EQ(dir.Read("err"), c.err);
    }
}

}  // namespace
