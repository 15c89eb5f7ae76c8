/*
 * Gives AppServices a logger that writes to test.log in a temporary directory, and reads that file
 * back.
 */
#include "support/log_capture.h"

#include "core/app_services.h"

#include <stdexcept>

LogCapture::LogCapture() {
    // Opened before it is registered, so a failed open leaves AppServices unchanged.
    if (!logger.Open(dir.File("test.log"))) throw std::runtime_error("cannot open the test log");
    AppServices::SetLogger(&logger);
}

LogCapture::~LogCapture() { AppServices::SetLogger(nullptr); }

std::string LogCapture::Text() const { return dir.Read("test.log"); }
