/*
 * Sets up a libcurl share whose lock callbacks reach this object's mutexes through the user
 * pointer; one failed option drops the share, and Attach then does nothing.
 */
#include "net/connection_share.h"

#include "net/curler.h"

ConnectionShare::ConnectionShare() : share(curl_share_init()) {
    if (!share) return;
    // libcurl hands this address back to the callbacks, so the object must not move.
    bool ok = curl_share_setopt(share.get(), CURLSHOPT_USERDATA, this) == CURLSHE_OK &&
              curl_share_setopt(share.get(), CURLSHOPT_LOCKFUNC, &ConnectionShare::Lock) == CURLSHE_OK &&
              curl_share_setopt(share.get(), CURLSHOPT_UNLOCKFUNC, &ConnectionShare::Unlock) == CURLSHE_OK;
    for (curl_lock_data data : {CURL_LOCK_DATA_CONNECT, CURL_LOCK_DATA_DNS, CURL_LOCK_DATA_SSL_SESSION})
        ok = ok && curl_share_setopt(share.get(), CURLSHOPT_SHARE, data) == CURLSHE_OK;
    // Without its locks it must not be used from two threads: none then.
    if (!ok) share.reset();
}

void ConnectionShare::Attach(CURL* handle) {
    if (share) CURLer::CheckCode(curl_easy_setopt(handle, CURLOPT_SHARE, share.get()));
}

// The access kind is ignored: shared readers exclude one another too.
void ConnectionShare::Lock(CURL*, curl_lock_data data, curl_lock_access, void* self) {
    if (data >= 0 && data < CURL_LOCK_DATA_LAST) static_cast<ConnectionShare*>(self)->locks[data].lock();
}

void ConnectionShare::Unlock(CURL*, curl_lock_data data, void* self) {
    // Keep this range test equal to Lock's, so that each lock taken is released.
    if (data >= 0 && data < CURL_LOCK_DATA_LAST) static_cast<ConnectionShare*>(self)->locks[data].unlock();
}
