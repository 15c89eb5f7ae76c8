#pragma once

#include "build_settings.h"

#include <cstdint>

// The settings a download run is started with, handed by value from the
// command line and the window to the thread (never process-wide state, so
// two runs in one process never see each other's).
struct EngineOptions {
    // How long a download waits for a lost server or network to come back,
    // counted from the last byte received.
    static constexpr int kReconnectPatienceMillis = 10 * 60 * 1000;
    // How long a connection may go without receiving a byte.
    static constexpr int kNoDataTimeoutMillis = 60 * 1000;

    // The most connections a file may use at once (at least 1).
    int maxConnections = build_settings::kMaxConnections;
    // The most bytes per second the run may receive at first; 0 for no limit.
    uint64_t maxSpeed = 0;
    int noDataTimeoutMillis = kNoDataTimeoutMillis;
    int reconnectPatienceMillis = kReconnectPatienceMillis;
    // Threads that extract archives; 0 for the environment's or the
    // machine's count.
    int extractionWorkers = 0;
    // A file's block map that cannot be fetched or does not match its
    // "blocks" attribute fails the run before a byte of the file is written
    // (the configuration was signed); otherwise the file is checked as a
    // whole, with a warning.
    bool blockMapsRequired = false;
};
