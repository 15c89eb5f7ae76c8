#pragma once

#include "support/temp_dir.h"

#include "log/logger.h"

#include <string>

// Sends the system's log records to a file of its own for one test and
// reads them back; the previous logger is restored on destruction.
class LogCapture {
public:
    LogCapture();
    ~LogCapture();
    LogCapture(const LogCapture&) = delete;
    LogCapture& operator=(const LogCapture&) = delete;

    // Everything logged so far.
    std::string Text() const;
    Logger& GetLogger() { return logger; }

private:
    TempDir dir;
    Logger logger;
};
