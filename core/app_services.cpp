/*
 * Keeps the registered logger in an atomic pointer, so threads can log while it is being
 * exchanged; registering null brings back the fallback, which is created on first use.
 */
#include "core/app_services.h"

#include "log/logger.h"

#include <atomic>

namespace {
std::atomic<Logger*> gLogger{nullptr};

Logger* FallbackLogger() {
    static Logger logger;
    return &logger;
}
}  // namespace

Logger* AppServices::GetLogger() {
    Logger* logger = gLogger.load();
    return logger ? logger : FallbackLogger();
}

void AppServices::SetLogger(Logger* logger) { gLogger = logger; }
