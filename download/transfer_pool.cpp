/*
 * Owns a run's connections and moves their easy handles between the multi handle and a list of
 * spares. Add makes a connection, Start sets its transfer going, and Drop ends it and may keep the
 * handle for a later Add. Two separate flags hold a transfer back: paused, set by ApplyPause, and
 * paced, for the speed limit.
 */
#include "download/transfer_pool.h"

TransferPool::TransferPool(CurlMultiPtr multi_) : multi(std::move(multi_)) {}

TransferPool::~TransferPool() {
    while (!connections.empty()) Drop(*connections.back(), false);
    spares.clear();
    CURLer::DestroyMulti(multi);
}

Connection& TransferPool::Add(void* owner, DownloadItem& item, int id) {
    // Held by pointer, so the address Start stores in the handle stays valid while the list grows.
    connections.push_back(std::make_unique<Connection>(owner, &item));
    Connection& connection = *connections.back();
    connection.id = id;
    if (!spares.empty()) {
        connection.handle = std::move(spares.back());
        spares.pop_back();
    }
    return connection;
}

void TransferPool::Start(Connection& connection) {
    // Set at every start: a spare can still carry the address of its former connection, which Drop
    // destroyed.
    curl_easy_setopt(connection.handle.get(), CURLOPT_PRIVATE, static_cast<void*>(&connection));
    CURLer::AddTransfer(multi.get(), connection.handle.get());
}

Connection* TransferPool::Find(CURL* handle) const {
    void* job = nullptr;
    // Every handle in the multi handle was tied to its connection by Start.
    if (curl_easy_getinfo(handle, CURLINFO_PRIVATE, &job) != CURLE_OK) return nullptr;
    return static_cast<Connection*>(job);
}

Connection* TransferPool::FindId(int id) const {
    for (const auto& connection : connections)
        if (connection->id == id) return connection.get();
    return nullptr;
}

// Destroys the connection, so the caller's reference is dead on return; a handle not moved to the
// spares goes with it.
void TransferPool::Drop(Connection& connection, bool keepHandle) {
    if (connection.handle) CURLer::DetachTransfer(multi.get(), connection.handle.get());
    // A transfer left paused keeps libcurl's pause state: not worth reusing.
    if (keepHandle && connection.handle && !connection.paused && !connection.paced)
        spares.push_back(std::move(connection.handle));
    for (auto it = connections.begin(); it != connections.end(); ++it) {
        if (it->get() == &connection) {
            connections.erase(it);
            break;
        }
    }
}

void TransferPool::ApplyPause(bool wanted) {
    for (size_t i = 0; i < connections.size(); ++i) {
        Connection& connection = *connections[i];
        if (wanted == connection.paused) continue;
        connection.paused = wanted;
        if (wanted)
            CURLer::PauseTransfer(connection.handle.get());
        else
            CURLer::ContinueTransfer(connection.handle.get());
    }
}

Connection::Clock::duration TransferPool::ReleaseHeld(RatePacer& pacer) {
    using Clock = Connection::Clock;
    Clock::duration soonest = Clock::duration::zero();
    bool anyHeld = false;
    for (size_t i = 0; i < connections.size(); ++i) {
        Connection& connection = *connections[i];
        // A paused transfer stays held even when the limit would let it go.
        if (!connection.paced || connection.paused) continue;
        auto wait = pacer.Delay(connection.heldLength, Clock::now());
        if (wait == Clock::duration::zero()) {
            // Cleared first, because the write callback inside ContinueTransfer may set it again;
            // the delay is then asked anew for the block held now.
            connection.paced = false;
            CURLer::ContinueTransfer(connection.handle.get());
            if (!connection.paced) continue;
            wait = pacer.Delay(connection.heldLength, Clock::now());
        }
        // anyHeld tells the first wait from the starting zero: waits of 40 and 15 ms answer 15.
        if (!anyHeld || wait < soonest) soonest = wait;
        anyHeld = true;
    }
    return soonest;
}

bool TransferPool::AnyHeld() const {
    for (const auto& connection : connections)
        if (connection->paused || connection->paced) return true;
    return false;
}
