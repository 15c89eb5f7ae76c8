#include "seed/seed_report_builder.h"

#include "config/client_info.h"
#include "config/text_utils.h"
#include "download/notification_code.h"

#include <cstdio>

SeedReportBuilder::RequestTime SeedReportBuilder::MakeRequestTime(const wxDateTime& now, long long multiplier) {
    const wxDateTime::Tm tm = now.GetTm(wxDateTime::Local);
    char text[64];
    std::snprintf(text, sizeof text, "%02d-%02d-%02d %02d:%02d:%02d.%03d", tm.year - 2000, int(tm.mon) + 1,
                  int(tm.mday), int(tm.hour), int(tm.min), int(tm.sec), int(tm.msec));
    RequestTime time;
    time.dateTime = text;
    // Unsigned arithmetic: the rule's result for any multiplier, without overflow.
    const unsigned long long product = (unsigned long long)(tm.msec + 1) * (unsigned long long)multiplier;
    // The remainder is not padded with zeros: millisecond 249 with a multiplier of 12345 gives 250
    // * 12345 = 3086250 and the text "6250", while a product of 20007 gives just "7".
    time.description = std::to_string(product % 10000ULL);
    return time;
}

Json::Value SeedReportBuilder::ActionInfo(const std::string& reportKey, const TransferFigures& figures,
                                          const RequestTime& time) {
    Json::Value info(Json::objectValue);
    info["Key"] = reportKey;
    info["ContectGroupCode"] = ToAnsi(figures.fileGroup);
    info["FileURL"] = ToAnsi(figures.fileUrl);
    info["Description"] = time.description;
    info["RequestDateTime"] = time.dateTime;
    info["ClientIP"] = "";
    return info;
}

Json::Value SeedReportBuilder::StartReport(const Json::Value& actionInfo, int code, const TransferFigures& figures,
                                           const ClientInfo& client, const wxString& osDescription) {
    Json::Value seed(Json::objectValue);
    seed["SeedStatus"] = code == NotificationCode::kFileStarted ? "1" : "2";
    seed["FileName"] = ToAnsi(figures.fileUrl);
    seed["FileByte"] = std::to_string(figures.fileSize);
    seed["CDNInfo"] = ToAnsi(wxString::Format("%lld (%s)", static_cast<long long>(client.computerId), client.drive));
    seed["OSInfo"] = ToAnsi(osDescription);
    seed["Language"] = ToAnsi(client.language);
    Json::Value report(Json::objectValue);
    report["ActionInfo"] = actionInfo;
    report["Seed"] = seed;
    return report;
}

Json::Value SeedReportBuilder::ProgressReport(const Json::Value& actionInfo, uint64_t downloadByte, uint64_t speed) {
    // The speed as a signed 32-bit number, and the two bounds in the same
    // 32-bit arithmetic (wrapping, as the collector has always received them).
    const uint32_t bits = static_cast<uint32_t>(speed);
    // Keeps the 32 bits and reads them as signed: a speed of 5 gives BPS 5, MIN -5 and MAX 15, and
    // 3000000000 gives BPS -1294967296.
    const auto toInt = [](uint32_t value) { return static_cast<Json::Int>(static_cast<int32_t>(value)); };
    Json::Value seed(Json::objectValue);
    // Sent as text, so the full 64-bit count survives, unlike the speed below.
    seed["DownloadByte"] = std::to_string(downloadByte);
    seed["BPS"] = toInt(bits);
    seed["MIN"] = toInt(bits - 10u);
    seed["MAX"] = toInt(bits + 10u);
    Json::Value report(Json::objectValue);
    report["ActionInfo"] = actionInfo;
    report["Seed"] = seed;
    return report;
}

Json::Value SeedReportBuilder::EndReport(const Json::Value& actionInfo, int code) {
    Json::Value seed(Json::objectValue);
    seed["SeedStatus"] = std::to_string(code);
    if (code == NotificationCode::kFileDone) {
        seed["ResultCode"] = 1;
        seed["ResultMessage"] = "success";
    } else if (code == NotificationCode::kDownloadStopped) {
        seed["ResultCode"] = 0;
        seed["ResultMessage"] = "canceled";
    } else if (code == NotificationCode::kDownloadFailed) {
        // Collectors count failures by this one key; the cause's own key
        // stays with the window, the log and the notification.
        seed["ResultCode"] = -1;
        seed["ResultMessage"] = "E_UNEXPECTED";
    } else {
        // A pause: the file's transfer goes on later.
        seed["ResultCode"] = -1;
        seed["ResultMessage"] = "";
    }
    Json::Value report(Json::objectValue);
    report["ActionInfo"] = actionInfo;
    report["Seed"] = seed;
    return report;
}

Json::Value SeedReportBuilder::Envelope(const std::string& transport) {
    Json::Value envelope(Json::objectValue);
    envelope["seed"] = transport;
    return envelope;
}
