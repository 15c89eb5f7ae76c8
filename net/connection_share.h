#pragma once

#include "log/c_handle.h"

#include <curl/curl.h>

#include <mutex>

// Connections, name lookups and TLS sessions kept for every transfer handed
// to it, whichever multi handle or thread drives the transfer: the
// connection a size query opened carries the file's bytes afterwards, and no
// handshake is paid twice.
//
// Attach(handle) before the transfer runs. The share must outlive every
// handle attached to it (hold it by shared_ptr where the handles' owner is).
// libcurl locks each kind of data through the callbacks here, so handles of
// several threads may use it; a connection is taken by one transfer at a
// time, and the owners hand the share from one thread to the next (the size
// queries end before the download begins).
class ConnectionShare {
public:
    ConnectionShare();
    ConnectionShare(const ConnectionShare&) = delete;
    ConnectionShare& operator=(const ConnectionShare&) = delete;

    // Raises std::runtime_error when libcurl refuses the option; a share
    // that could not be made leaves the handle as it was.
    void Attach(CURL* handle);

private:
    static void Lock(CURL* handle, curl_lock_data data, curl_lock_access access, void* self);
    static void Unlock(CURL* handle, curl_lock_data data, void* self);

    // One lock per kind of data, as libcurl asks; declared before the share,
    // so that they outlive it.
    std::mutex locks[CURL_LOCK_DATA_LAST];
    CHandle<CURLSH, curl_share_cleanup> share;
};
