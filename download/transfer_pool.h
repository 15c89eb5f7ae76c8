#pragma once

#include "download/connection.h"
#include "download/rate_pacer.h"
#include "net/curler.h"

#include <memory>
#include <vector>

class DownloadItem;

// The run's transfers over one multi handle: each easy handle is tied to
// its connection (CURLOPT_PRIVATE), so an ended transfer names its job, and
// the handles of transfers that ended cleanly wait as spares for the next
// one (they keep their buffers and their connection to the server).
class TransferPool {
public:
    using List = std::vector<std::unique_ptr<Connection>>;

    explicit TransferPool(CurlMultiPtr multi);
    // Takes every transfer out of the multi handle before it goes.
    ~TransferPool();
    TransferPool(const TransferPool&) = delete;
    TransferPool& operator=(const TransferPool&) = delete;

    CURLM* Multi() const { return multi.get(); }
    const List& All() const { return connections; }
    size_t Size() const { return connections.size(); }
    bool Empty() const { return connections.empty(); }

    // A new connection for item under id, with a spare handle when there
    // is one (to be configured again before Start).
    Connection& Add(void* owner, DownloadItem& item, int id);
    // Puts the connection's configured handle into the multi handle.
    void Start(Connection& connection);
    // The connection whose transfer uses handle; nullptr when none.
    Connection* Find(CURL* handle) const;
    // The connection with that id; nullptr when none.
    Connection* FindId(int id) const;
    // Out of the multi handle and out of the pool; its handle becomes a
    // spare when keepHandle and the transfer is not held paused.
    void Drop(Connection& connection, bool keepHandle);

    // Brings every transfer's libcurl pause state to wanted. Continuing may
    // deliver held data through the write callback right here.
    void ApplyPause(bool wanted);
    // Lets the blocks the speed limit held go once pacer lets them (they
    // come through the write callback right here, which may hold them
    // again); answers how long the soonest one still held must wait, zero
    // when none is held.
    Connection::Clock::duration ReleaseHeld(RatePacer& pacer);
    // A transfer is held paused or for the speed limit.
    bool AnyHeld() const;

private:
    CurlMultiPtr multi;
    List connections;
    std::vector<CurlEasyPtr> spares;
};
