#pragma once

#include "download/transfer_figures.h"

// The server or the network is gone: the next try comes in seconds (counted
// down, one notification per second).
struct Reconnecting {
    TransferFigures figures;
    long long seconds = 0;
};
