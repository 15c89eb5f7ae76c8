#pragma once

#include "download/transfer_figures.h"

#include <json/value.h>
#include <wx/datetime.h>
#include <wx/string.h>

#include <cstdint>
#include <string>

struct ClientInfo;

// The JSON documents of the seed reports. Texts enter the JSON values in the
// locale's narrow encoding.
class SeedReportBuilder {
public:
    // "RequestDateTime" and "Description" from one reading of the clock.
    struct RequestTime {
        std::string dateTime;     // "%02d-%02d-%02d %02d:%02d:%02d.%03d", year - 2000 first
        std::string description;  // ((milliseconds + 1) * multiplier) mod 10000
    };
    static RequestTime MakeRequestTime(const wxDateTime& now, long long multiplier);

    // "ActionInfo", shared by every report.
    static Json::Value ActionInfo(const std::string& reportKey, const TransferFigures& figures,
                                  const RequestTime& time);
    // Start report (codes 1 and 2).
    static Json::Value StartReport(const Json::Value& actionInfo, int code, const TransferFigures& figures,
                                   const ClientInfo& client, const wxString& osDescription);
    // Progress report: the bytes since the last report and the speed.
    static Json::Value ProgressReport(const Json::Value& actionInfo, uint64_t downloadByte, uint64_t speed);
    // End report (codes 10, 20, 21, 30).
    static Json::Value EndReport(const Json::Value& actionInfo, int code);
    // The body actually posted: {"seed": transport text}.
    static Json::Value Envelope(const std::string& transport);
};
