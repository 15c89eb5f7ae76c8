#pragma once

// Shorter time limits for the life of one object, so a test can show a
// limit without waiting out the production one: the document fetches'
// (CURLer::SetFetchLimits) and the report requests' (PostHTTP::SetLimits).
//
//   ScopedFetchLimits quick({500, 1});         // 0.5 s to connect, 1 s without a byte
//   ScopedPostLimits brief({1000, 1, 20000});  // the same for reports, 20 s in all

#include "net/curler.h"
#include "seed/post_http.h"

template <typename Limits, Limits (*Get)(), void (*Set)(Limits)>
class ScopedLimits {
public:
    explicit ScopedLimits(Limits limits) : saved(Get()) { Set(limits); }
    ~ScopedLimits() { Set(saved); }
    ScopedLimits(const ScopedLimits&) = delete;
    ScopedLimits& operator=(const ScopedLimits&) = delete;

private:
    Limits saved;
};

using ScopedFetchLimits = ScopedLimits<CURLer::FetchLimits, &CURLer::GetFetchLimits, &CURLer::SetFetchLimits>;
using ScopedPostLimits = ScopedLimits<PostHTTP::Limits, &PostHTTP::GetLimits, &PostHTTP::SetLimits>;
