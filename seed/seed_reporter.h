#pragma once

#include <wx/string.h>

#include <cstdint>
#include <memory>
#include <string>

class GameConfig;
class SeedKeyExchange;
class Status;
class TimeChecker;

// The seed reports of a download run. For every status the window shows it
// sends what the status calls for: a report-key request and a start report
// when a file transfer starts or resumes (codes 1, 2), a progress report once
// per throw interval (code 3), and a last progress report plus an end report
// when a transfer pauses, finishes, stops or fails (10, 20, 21, 30).
//
// GUI thread only. Every request is synchronous and blocks the caller for at
// most the HTTPS client's time-outs. Reporting is best effort: failures are
// logged, nothing is queued or retried, and nothing here throws.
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

    // Sends the reports the status calls for; other codes send nothing.
    void ReportStatus(const Status& status);

    // Encrypts one report, posts it in its envelope to url and checks the
    // collector's answer; false (with the failure logged) otherwise.
    bool PostSeed(const wxString& report, const wxString& url);

    const std::string& GetReportKey() const { return reportKey; }
    uint64_t GetLastReportedDone() const { return lastReportedDone; }
    const wxString& GetSeedKeyUrl() const;
    // Length of the imported key blob (148), 0 when the set-up failed.
    int GetCollectorKeyLength() const { return collectorKeyLength; }

private:
    void SendReports(const Status& status);

    const GameConfig* config;
    std::unique_ptr<SeedKeyExchange> keyExchange;  // crypto helper, collector key, seed-key address
    std::unique_ptr<TimeChecker> seedTimer;        // throw interval x 1000 ms
    std::string reportKey;                         // quoted by every report of the current series
    uint64_t lastReportedDone = 0;                 // current file's done bytes at the last report
    int collectorKeyLength = 0;
};
