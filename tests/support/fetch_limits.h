#pragma once

// Shorter fetch limits (CURLer::SetFetchLimits) for the life of one object,
// so a test can show a limit without waiting out the production one:
//
//   ScopedFetchLimits quick({500, 1});   // 0.5 s to connect, 1 s without a byte

#include "net/curler.h"

class ScopedFetchLimits {
public:
    explicit ScopedFetchLimits(CURLer::FetchLimits limits) : saved(CURLer::GetFetchLimits()) {
        CURLer::SetFetchLimits(limits);
    }
    ~ScopedFetchLimits() { CURLer::SetFetchLimits(saved); }
    ScopedFetchLimits(const ScopedFetchLimits&) = delete;
    ScopedFetchLimits& operator=(const ScopedFetchLimits&) = delete;

private:
    CURLer::FetchLimits saved;
};
