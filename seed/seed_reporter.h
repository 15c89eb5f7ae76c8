#pragma once

#include "download/run_notification.h"
#include "seed/seed_sender.h"

#include <wx/string.h>

#include <chrono>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

class GameConfig;
class SeedKeyExchange;
class TimeChecker;

// The seed reports of a download run. It follows the run's notifications and
// sends what each calls for: a report-key request and a start report when a
// file transfer starts or goes on (FileStarted, FileContinued), a progress
// report once per throw interval (DownloadProgress), and a last progress
// report plus an end report when a transfer pauses, finishes, stops or fails
// (DownloadPaused, FileDone, DownloadStopped, DownloadFailed). The reports
// carry the notifications' digits (NotificationCode).
//
// Notify runs on the GUI thread and only decides: which notifications call
// for reports and when the throw interval allows a progress report. The
// requests themselves (the report key, the encryption, the posts) run in
// order on the SeedSender's thread, so the window never waits on the
// collector. Reporting is best effort: failures are logged, nothing is
// retried, and nothing here throws.
class SeedReporter {
public:
    // The configuration gives the collector addresses, the throw interval
    // (seconds) and the client information; it must outlive the reporter.
    explicit SeedReporter(const GameConfig* config);
    virtual ~SeedReporter();
    SeedReporter(const SeedReporter&) = delete;
    SeedReporter& operator=(const SeedReporter&) = delete;

    // Window set-up: imports the collector's public key (deployment settings)
    // into the crypto helper and looks up the report-key address, warning
    // "Fail to find url for get seed key" when the configuration has none.
    void Setup();
    // The same with an explicit Base64 PUBLICKEYBLOB and key container name.
    void Setup(const std::string& collectorPublicKey, const std::string& keyContainer);

    // Queues the reports the notification calls for; the others send
    // nothing. stopping: the run was asked to stop (by the person or after
    // a failure); from then on only its end is reported, not what the worker
    // still tells before it ends. Never waits on the network.
    void Notify(const RunNotification& notification, bool stopping = false);
    // What the notification calls for, the throw interval aside; none when
    // nothing is reported.
    static std::optional<SeedSender::Kind> ReportOf(const RunNotification& notification, bool stopping);

    // The end of the process: waits at most limit for the queued reports to
    // go out, then gives up on the rest and logs how many were left unsent.
    // Answers that number. (The window waits in its event loop instead and
    // calls this with no time left.)
    size_t Finish(std::chrono::milliseconds limit);
    // Reports queued or under way.
    size_t Pending() const { return sender->Pending(); }
    // Waits until every queued report has been dealt with; false after limit.
    bool WaitIdle(std::chrono::milliseconds limit);

    // Encrypts one report, posts it in its envelope to url and checks the
    // collector's answer; false (with the failure logged) otherwise. Runs
    // on the calling thread (the sender's, for queued reports).
    bool PostSeed(const wxString& report, const wxString& url);

    // The sender's state, as of the last report dealt with.
    std::string GetReportKey() const;
    uint64_t GetLastReportedDone() const;
    const wxString& GetSeedKeyUrl() const;
    // Length of the imported key blob (148), 0 when the set-up failed.
    int GetCollectorKeyLength() const { return collectorKeyLength; }

    // How long the end of the process waits for the queue, in all.
    static constexpr std::chrono::milliseconds kFinishLimit{3000};

private:
    // Sender thread: one queued job.
    void Send(const SeedSender::Job& job);
    void SendReports(int code, const TransferFigures& figures);
    void SetLastReportedDone(uint64_t done);
    bool PostQueued(const wxString& report, const wxString& url);

    const GameConfig* config;
    std::unique_ptr<SeedKeyExchange> keyExchange;  // crypto helper, collector key, seed-key address
    std::unique_ptr<TimeChecker> seedTimer;        // throw interval x 1000 ms; GUI thread
    wxString osDescription;                        // read once, on the GUI thread
    int collectorKeyLength = 0;

    // Written by the sender thread; the mutex only serves the readers above.
    mutable std::mutex stateMutex;
    std::string reportKey;          // quoted by every report of the current series
    uint64_t lastReportedDone = 0;  // current file's done bytes at the last report

    // Last member: its thread must end before the members it uses go.
    std::unique_ptr<SeedSender> sender;
};
