#include "seed/seed_reporter.h"

#include "build_settings.h"
#include "config/game_config.h"
#include "config/json_truth.h"
#include "config/text_utils.h"
#include "core/app_services.h"
#include "download/notification_code.h"
#include "download/overloaded.h"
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

// Multiplies in 64 bits and then clamps to what an int holds: 20 seconds give 20000, 2147484
// seconds would give 2147484000 and are cut to INT_MAX, and a negative interval becomes 0. Without
// a configuration the interval is 20 seconds.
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
      seedTimer(std::make_unique<TimeChecker>(SeedIntervalMillis(gameConfig))),
      osDescription(wxGetOsDescription()),
      sender(std::make_unique<SeedSender>([this](const SeedSender::Job& job) { Send(job); })) {
    // The flag lives in the sender, so it can only be handed over once the sender exists. The
    // sender's thread is already running by then, but with no job queued it does not touch the key
    // exchange yet.
    keyExchange->SetCancelFlag(&sender->Cancelling());
}

SeedReporter::~SeedReporter() {
    // The sender's thread uses everything else: it ends first.
    sender->Stop();
}

void SeedReporter::Setup() { Setup(build_settings::kCollectorPublicKey, build_settings::kKeyContainer); }

void SeedReporter::Setup(const std::string& collectorPublicKey, const std::string& keyContainer) {
    // Before any job is queued, so the sender sees the finished set-up.
    collectorKeyLength = keyExchange->PrepareCollectorKey(collectorPublicKey, keyContainer);
    keyExchange->LookUpSeedKeyUrl();
}

const wxString& SeedReporter::GetSeedKeyUrl() const { return keyExchange->GetSeedKeyUrl(); }

std::string SeedReporter::GetReportKey() const {
    std::lock_guard<std::mutex> lock(stateMutex);
    return reportKey;
}

uint64_t SeedReporter::GetLastReportedDone() const {
    std::lock_guard<std::mutex> lock(stateMutex);
    return lastReportedDone;
}

std::optional<SeedSender::Kind> SeedReporter::ReportOf(const RunNotification& notification, bool stopping) {
    using Kind = SeedSender::Kind;
    using Report = std::optional<Kind>;
    // While stopping, only the run's end.
    const auto unlessStopping = [stopping](Kind kind) { return stopping ? Report() : Report(kind); };
    return std::visit(Overloaded{
                          [&](const FileStarted&) { return unlessStopping(Kind::Start); },
                          [&](const FileContinued&) { return unlessStopping(Kind::Start); },
                          [&](const DownloadProgress&) { return unlessStopping(Kind::Progress); },
                          [&](const DownloadPaused&) { return unlessStopping(Kind::End); },
                          [&](const FileDone&) { return unlessStopping(Kind::End); },
                          [](const DownloadStopped&) { return Report(Kind::End); },
                          [](const DownloadFailed&) { return Report(Kind::End); },
                          [](const auto&) { return Report(); },
                      },
                      notification);
}

void SeedReporter::Notify(const RunNotification& notification, bool stopping) {
    const std::optional<SeedSender::Kind> kind = ReportOf(notification, stopping);
    if (!kind) return;
    if (*kind == SeedSender::Kind::Progress && !seedTimer->IsElapsed()) return;
    const SeedSender::Job job{*kind, NotificationCode::Of(notification), *FiguresOf(notification)};
    if (!sender->Queue(job)) Log()->ErrorLog("Seed report queue is full, report dropped");
}

size_t SeedReporter::Finish(std::chrono::milliseconds limit) {
    // This does not join the sender's thread; the destructor does that through Stop.
    const size_t unsent = sender->Finish(limit);
    if (unsent > 0) Log()->ErrorLog(wxString::Format("Seed reports left unsent : %zu", unsent));
    return unsent;
}

bool SeedReporter::WaitIdle(std::chrono::milliseconds limit) { return sender->WaitIdle(limit); }

void SeedReporter::Send(const SeedSender::Job& job) {
    try {
        if (job.kind == SeedSender::Kind::Start) {
            const std::string key = ToAnsi(keyExchange->RequestReportKey(kReportKeyRequest));
            std::lock_guard<std::mutex> lock(stateMutex);
            reportKey = key;
        }
        SendReports(job.code, job.figures);
    } catch (const std::exception& e) {
        // Reporting never disturbs the download.
        Log()->ErrorLog(wxString("Seed report failed: ") + FromAnsi(std::string(e.what())));
    } catch (...) {
        Log()->ErrorLog("Seed report failed");
    }
}

void SeedReporter::SendReports(int code, const TransferFigures& figures) {
    using Code = NotificationCode;
    const bool starting = code == Code::kFileStarted || code == Code::kFileContinued;
    const bool ending = code == Code::kDownloadPaused || code == Code::kFileDone || code == Code::kDownloadStopped ||
                        code == Code::kDownloadFailed;
    const wxString mainType = starting ? "poststart" : ending ? "postend" : "postseed";

    // Only this thread writes the key and the count; it reads them unlocked.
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
    const Json::Value actionInfo = SeedReportBuilder::ActionInfo(reportKey, figures, time);

    if (starting) {
        const ClientInfo empty;
        const ClientInfo& client = config ? config->GetClientInfo() : empty;
        const Json::Value report = SeedReportBuilder::StartReport(actionInfo, code, figures, client, osDescription);
        SetLastReportedDone(figures.fileDone);
        PostQueued(FromAnsi(SeedJson::WriteStyled(report)), mainUrl);
        return;
    }

    const uint64_t downloadByte = figures.fileDone - lastReportedDone;
    SetLastReportedDone(figures.fileDone);
    const Json::Value progress = SeedReportBuilder::ProgressReport(actionInfo, downloadByte, figures.speed);
    if (!ending) {
        PostQueued(FromAnsi(SeedJson::WriteStyled(progress)), mainUrl);
        return;
    }
    const Json::Value end = SeedReportBuilder::EndReport(actionInfo, code);
    // A pause keeps counting the same file; anything else ends it.
    if (code != Code::kDownloadPaused) SetLastReportedDone(0);
    PostQueued(FromAnsi(SeedJson::WriteStyled(progress)), progressUrl);
    PostQueued(FromAnsi(SeedJson::WriteStyled(end)), mainUrl);
}

void SeedReporter::SetLastReportedDone(uint64_t done) {
    std::lock_guard<std::mutex> lock(stateMutex);
    lastReportedDone = done;
}

// Counts the report as dealt with whether or not it was sent. This is kept out of PostSeed, which
// can also be called directly, with no queued job behind it.
bool SeedReporter::PostQueued(const wxString& report, const wxString& url) {
    const bool sent = PostSeed(report, url);
    sender->ReportDone();
    return sent;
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
        http.SetCancelFlag(&sender->Cancelling());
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
    if (!JsonTruth::IsTrue(root.get("Result", false))) {
        Log()->ErrorLog("Invalid seed result");
        return false;
    }
    return true;
}
