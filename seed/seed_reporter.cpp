#include "seed/seed_reporter.h"

#include "build_settings.h"
#include "config/game_config.h"
#include "config/text_utils.h"
#include "core/app_services.h"
#include "download/status.h"
#include "download/time_checker.h"
#include "log/logger.h"
#include "seed/post_http.h"
#include "seed/seed_json.h"
#include "seed/seed_key_exchange.h"
#include "seed/seed_report_builder.h"

#include <wx/utils.h>

#include <climits>

namespace {

const char kReportKeyRequest[] = "{\"Key\":\"\"}";

Logger* Log() { return AppServices::GetLogger(); }

int SeedIntervalMillis(const GameConfig* config) {
    const long long seconds = config ? config->GetThrowInterval().interval : 20;
    const long long millis = seconds * 1000;
    if (millis > INT_MAX) return INT_MAX;
    if (millis < 0) return 0;
    return int(millis);
}

}  // namespace

SeedReporter::SeedReporter(const GameConfig* gameConfig)
    : config(gameConfig),
      keyExchange(std::make_unique<SeedKeyExchange>(gameConfig)),
      seedTimer(std::make_unique<TimeChecker>(SeedIntervalMillis(gameConfig))) {}

SeedReporter::~SeedReporter() = default;

void SeedReporter::Setup() { Setup(build_settings::kCollectorPublicKey, build_settings::kKeyContainer); }

void SeedReporter::Setup(const std::string& collectorPublicKey, const std::string& keyContainer) {
    collectorKeyLength = keyExchange->PrepareCollectorKey(collectorPublicKey, keyContainer);
    keyExchange->LookUpSeedKeyUrl();
}

const wxString& SeedReporter::GetSeedKeyUrl() const { return keyExchange->GetSeedKeyUrl(); }

void SeedReporter::ReportStatus(const Status& status) {
    try {
        switch (status.GetCode()) {
        case 1:
        case 2:
            reportKey = ToAnsi(keyExchange->RequestReportKey(kReportKeyRequest));
            break;
        case 3:
            if (!seedTimer->IsElapsed()) return;
            break;
        case 10:
        case 20:
        case 21:
        case 30:
            break;
        default:
            return;
        }
        SendReports(status);
    } catch (const std::exception& e) {
        // Reporting never disturbs the download.
        Log()->ErrorLog(wxString("Seed report failed: ") + FromAnsi(std::string(e.what())));
    } catch (...) {
        Log()->ErrorLog("Seed report failed");
    }
}

void SeedReporter::SendReports(const Status& status) {
    const int code = status.GetCode();
    const bool starting = code == 1 || code == 2;
    const bool ending = code == 10 || code == 20 || code == 21 || code == 30;
    const wxString mainType = starting ? "poststart" : ending ? "postend" : "postseed";

    if (reportKey.empty()) {
        Log()->ErrorLog("Insufficient key");
        return;
    }
    wxString mainUrl;
    if (!keyExchange->FindSeedUrl(mainType, mainUrl) || mainUrl.empty()) {
        Log()->ErrorLog("Fail to find seed url for " + mainType);
        return;
    }
    wxString progressUrl;
    if (ending && (!keyExchange->FindSeedUrl("postseed", progressUrl) || progressUrl.empty())) {
        Log()->ErrorLog("Fail to find seed url for postseed on ending");
        return;
    }

    const SeedReportBuilder::RequestTime time =
        SeedReportBuilder::MakeRequestTime(wxDateTime::UNow(), build_settings::kTimeMultiplier);
    const Json::Value actionInfo = SeedReportBuilder::ActionInfo(reportKey, status, time);

    if (starting) {
        const ClientInfo empty;
        const ClientInfo& client = config ? config->GetClientInfo() : empty;
        const Json::Value report = SeedReportBuilder::StartReport(actionInfo, status, client, wxGetOsDescription());
        lastReportedDone = status.GetFileDone();
        PostSeed(FromAnsi(SeedJson::WriteStyled(report)), mainUrl);
        return;
    }

    const uint64_t downloadByte = status.GetFileDone() - lastReportedDone;
    lastReportedDone = status.GetFileDone();
    const Json::Value progress = SeedReportBuilder::ProgressReport(actionInfo, downloadByte, status.GetSpeed());
    if (!ending) {
        PostSeed(FromAnsi(SeedJson::WriteStyled(progress)), mainUrl);
        return;
    }
    const Json::Value end = SeedReportBuilder::EndReport(actionInfo, status);
    // A pause keeps counting the same file; anything else ends it.
    if (code != 10) lastReportedDone = 0;
    PostSeed(FromAnsi(SeedJson::WriteStyled(progress)), progressUrl);
    PostSeed(FromAnsi(SeedJson::WriteStyled(end)), mainUrl);
}

bool SeedReporter::PostSeed(const wxString& report, const wxString& url) {
    std::string transport;
    if (!keyExchange->EncryptReport(report, transport)) {
        Log()->ErrorLog("Fail to crypt seed data");
        return false;
    }
    const std::string envelope = SeedJson::WriteStyled(SeedReportBuilder::Envelope(transport));
    std::string answer;
    {
        PostHTTP http;
        if (!http.Post(ToAnsi(url), envelope, answer)) {
            Log()->ErrorLog("Fail to report download status. canConnectAvailable");
            return false;
        }
    }
    Json::Value root;
    if (!SeedJson::ParseAnswer(answer, root)) {
        const size_t end = answer.find('\0');
        Log()->ErrorLog("Invalid seed response : " + FromAnsi(end == std::string::npos ? answer : answer.substr(0, end)));
        return false;
    }
    if (!SeedJson::IsTrue(root.get("Result", false))) {
        Log()->ErrorLog("Invalid seed result");
        return false;
    }
    return true;
}
