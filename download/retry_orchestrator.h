#pragma once

#include "download/reconnect_policy.h"
#include "net/curler.h"

#include <chrono>
#include <memory>

class Connection;
class ConnectionSet;
class DownloadItem;
class SourceSelector;

// What follows a failed transfer of the current file, as its
// ReconnectPolicy says: a connection that failed while others run is
// replaced at once or lowers the file's connections for a while; the
// failure that ends an attempt is judged once the attempt is over; giving
// up ends the run (RunFailure) with the server, its status or what waiting
// cannot mend. Keeps the file's patience: when bytes last arrived that
// count as progress (not while every answer trickles). The download
// thread's alone.
class RetryOrchestrator {
public:
    using Clock = std::chrono::steady_clock;

    explicit RetryOrchestrator(ConnectionSet& connections);

    // The file's fetch begins, with this much patience.
    void StartFile(Clock::time_point now, Clock::duration patience);
    // An attempt at the file's missing bytes begins.
    void BeginAttempt();
    // Bytes arrived (progress unless every answer trickles).
    void BytesArrived(Clock::time_point now);
    // Time held in a pause is neither silence nor lost patience.
    void Parked(Clock::duration heldFor);

    // The server or the network was gone in this attempt (refused, reset,
    // timed out, stalled, or the probe failed).
    void SetTransient() { failureTransient = true; }
    bool Transient() const { return failureTransient; }
    // Every answer trickles: bytes are no progress until a window shows
    // otherwise, and the attempt ends so.
    void Trickled() { trickling = trickled = failureTransient = true; }
    bool Trickling() const { return trickling; }
    void TrickleOver() { trickling = false; }

    // The connection's transfer of item failed with result (failure logged
    // already): its range goes back, it goes, and the policy's verdict is
    // carried out, unless it was the last one (then the attempt ends with
    // it, judged by AttemptFailed, and the verdict answered is RetryNow).
    // busySource: the file's sources, when the answer was busy while the
    // connection's source runs other ranges (SourceSelector::TakesFewer):
    // that source takes fewer for the verdict's wait, and while another
    // source has room the range goes there at once instead of the file
    // taking fewer connections.
    ReconnectPolicy::Verdict ConnectionFailed(DownloadItem& item, Connection& connection, CURLcode result,
                                              SourceSelector* busySource = nullptr);
    // The attempt failed; newBytes: the file got bytes it never had.
    ReconnectPolicy::Verdict AttemptFailed(bool newBytes, Clock::time_point now);
    // Ends the run as the policy gave up: the server, its status, or what
    // waiting cannot mend (the attempt's last libcurl result).
    [[noreturn]] void GiveUp(const DownloadItem& item, const ReconnectPolicy::Verdict& verdict) const;

private:
    [[noreturn]] void GiveUp(const DownloadItem& item, const ReconnectPolicy::Verdict& verdict, int curlCode) const;

    ConnectionSet& connections;
    std::unique_ptr<ReconnectPolicy> policy;
    // The last time bytes arrived that count as progress.
    Clock::time_point lastProgress;
    bool failureTransient = false;
    bool trickling = false;
    bool trickled = false;
    // The failure the attempt ended with, once its last connection failed.
    ReconnectPolicy::Attempt lastFailure;
    int lastFailureCode = 0;
    bool failed = false;
};
