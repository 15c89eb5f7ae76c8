#pragma once

#include <ostream>
#include <string>

// The program's options, read in main() before the toolkit starts, so that
// --help and --version answer without a display. Every option is one entry
// of the table in command_line.cpp; whatever is not an option is left to the
// program as it was given (the resume launcher replays the arguments).
class CommandLine {
public:
    enum class Outcome {
        Run,   // start the downloader
        Exit,  // end now with ExitCode()
    };

    // Reads the options of argv (argv itself is left unchanged). --help
    // writes the usage to out, --version the version; an unknown or
    // malformed option writes what is wrong and the usage to err.
    Outcome Parse(int argc, char* argv[], std::ostream& out, std::ostream& err);
    // 0 after --help or --version, 2 after a mistake.
    int ExitCode() const { return exitCode; }
    // The most connections per file (--connections, else the build setting).
    int Connections() const { return connections; }

    // "Usage: ..." with every option and its meaning.
    static std::string Usage();

private:
    int exitCode = 0;
    int connections = 0;
};
