#pragma once

#include <memory>

// Owns a handle from a C library with the library's own release function:
//   CHandle<CURL, curl_easy_cleanup> curl(curl_easy_init());
// One template instead of a deleter struct per handle type. It lives in the
// lowest folder so that every folder, the log included, can use it.
template <auto Release>
struct CDeleter {
    template <typename T>
    void operator()(T* handle) const {
        Release(handle);
    }
};

template <typename T, auto Release>
using CHandle = std::unique_ptr<T, CDeleter<Release>>;
