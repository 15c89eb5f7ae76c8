#include "app/brambleton.h"

#include "app/publisher_settings.h"
#include "config/box_caption.h"
#include "config/game_config.h"
#include "config/game_config_loader.h"
#include "config/multi_lang.h"
#include "config/multi_lang_loader.h"
#include "config/release_record.h"
#include "config/release_refused.h"
#include "config/resume_loader.h"
#include "config/resumer_info.h"
#include "config/sha1.h"
#include "config/speed_text.h"
#include "config/text_utils.h"
#include "core/app_close_error.h"
#include "core/app_services.h"
#include "core/base_info.h"
#include "core/libraries.h"
#include "core/rerun_protector.h"
#include "core/signature_verifier.h"
#include "core/signed_release.h"
#include "log/logger.h"
#include "net/fetch_error.h"
#include "seed/client_info_filler.h"
#include "window/download_window.h"

#include <wx/datetime.h>
#include <wx/filename.h>
#include <wx/msgdlg.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <exception>
#include <stdexcept>

namespace {
// The language texts are not loaded when the configuration server fails
// at start-up: this text is what shows unless the key has one.
const char kConfigServerFailure[] =
    "The downloader could not get its settings from the configuration server #{server}: #{reason}.\n"
    "Check your internet connection, firewall or proxy, then start the downloader again. If this goes on, the "
    "server may be down for a while; try again later.";

// Signed documents that verified but may not be used: the key of each
// cause and the text that shows unless the language texts have one.
const char kOlderSettings[] =
    "The configuration server #{server} sent older settings (release #{release}) than this downloader takes "
    "(release #{expected} or later).\nThe server may be serving outdated settings; try again later.";
struct RefusalText {
    ReleaseCheck::Cause cause;
    const char* key;
    const char* english;
};
const RefusalText kRefusalTexts[] = {
    {ReleaseCheck::Cause::Expired, "E_CONFIG_EXPIRED",
     "The settings from the configuration server #{server} expired on #{expires} and no newer ones came.\n"
     "Check that your computer's date is right, then start the downloader again. If it is, the server may be "
     "serving outdated settings; try again later."},
    {ReleaseCheck::Cause::Mismatch, "E_CONFIG_MISMATCH",
     "The texts and the settings from the configuration server #{server} do not belong together (releases "
     "#{expected} and #{release}).\nThe server may be in the middle of an update; try again later."},
    {ReleaseCheck::Cause::BelowMinimum, "E_CONFIG_OLD", kOlderSettings},
    {ReleaseCheck::Cause::Rollback, "E_CONFIG_OLD", kOlderSettings},
    {ReleaseCheck::Cause::Reused, "E_CONFIG_CHANGED",
     "The configuration server #{server} sent settings of release #{release} that differ from the ones of that "
     "release used before.\nThe server may be serving altered settings; try again later."},
};
}

brambleton::brambleton()
    : libraries(std::make_shared<Libraries>()),
      logger(std::make_shared<Logger>()),
      rerunProtector(std::make_shared<RerunProtector>()),
      baseInfo(std::make_shared<BaseInfo>()),
      multiLang(std::make_shared<MultiLang>()),
      gameConfig(std::make_shared<GameConfig>()),
      resumerInfo(std::make_shared<ResumerInfo>()),
      languageUrl(LanguageDocumentUrl()),
      resumeFileName("resumer.xml") {
    AppServices::SetLogger(logger.get());
}

brambleton::~brambleton() {
    // Late records go to standard error, never to a closed file.
    AppServices::SetLogger(nullptr);
    libraries.reset();
    logger.reset();
    rerunProtector.reset();
    baseInfo.reset();
    multiLang.reset();
    gameConfig.reset();
    resumerInfo.reset();
}

wxString brambleton::ConfigDocumentUrl() {
    return wxString(PublisherSettings::DocumentScheme()) + "://" + PublisherSettings::ConfigServer() +
           "/config/tolvo_ex_ket.xml";
}

wxString brambleton::LanguageDocumentUrl() {
    return wxString(PublisherSettings::DocumentScheme()) + "://" + PublisherSettings::ConfigServer() +
           "/config/tolvo_ex_multi_lang.xml";
}

wxString brambleton::ResumeRecordPath() const {
    return wxFileName(baseInfo->GetWorkFolder(), resumeFileName).GetFullPath();
}

void brambleton::OnSessionEnd(wxCloseEvent&) {
    // Deliberately empty and not skipped: a log-off neither asks nor vetoes.
}

bool brambleton::OnInit() {
    Bind(wxEVT_QUERY_END_SESSION, &brambleton::OnSessionEnd, this);
    Bind(wxEVT_END_SESSION, &brambleton::OnSessionEnd, this);

    wxString problem;
    if (!FindMaxSpeedOption(argv.GetArguments(), maxSpeedGiven, maxSpeedOption, problem)) {
        std::fprintf(stderr, "%s\n", static_cast<const char*>(problem.utf8_str()));
        return false;
    }

    int languageIndex = 0;
    if (!Prepare(languageIndex)) return false;
    return CreateMainWindow(languageIndex);
}

bool brambleton::FindMaxSpeedOption(const wxArrayString& args, bool& found, uint64_t& bytesPerSecond,
                                    wxString& problem) {
    found = false;
    const wxString name = "--max-speed";
    for (size_t i = 1; i < args.size(); ++i) {
        wxString value;
        if (args[i] == name) {
            if (i + 1 >= args.size()) {
                problem = name + " needs a rate, such as 2MB, 500KB or 0 for no limit";
                return false;
            }
            value = args[++i];
        } else if (args[i].StartsWith(name + "=", &value)) {
        } else {
            continue;
        }
        if (!SpeedText::Parse(value, bytesPerSecond)) {
            problem = name + ": \"" + value + "\" is not a rate; write it like 2MB, 500KB, 1.5M or 0 for no limit";
            return false;
        }
        found = true;
    }
    return true;
}

bool brambleton::CreateMainWindow(int languageIndex) {
    wxString detail;
    try {
        downloadWindow = new DownloadWindow(gameConfig.get(), resumerInfo.get(), multiLang.get(), baseInfo.get());
        downloadWindow->Setup(languageIndex);
        // A signed configuration covers the block maps through their digests.
        engineOptions.blockMapsRequired = signatureVerifier != nullptr;
        downloadWindow->SetEngineOptions(engineOptions);
        if (maxSpeedGiven) downloadWindow->SetMaxSpeed(maxSpeedOption);
        downloadWindow->Begin();
        return true;
    } catch (const std::runtime_error& error) {
        detail = wxString::FromUTF8(error.what());
    } catch (const std::exception& error) {
        // Anything else would leave a process without a window: end it the same way.
        detail = wxString::FromUTF8(error.what());
    } catch (...) {
        detail = "unknown exception";
    }
    const wxString text = multiLang->GetText("E_UNEXPECTED");
    wxMessageBox(text, BoxCaption::Of(*multiLang, BoxCaption::Kind::Error), wxOK | wxICON_ERROR);
    logger->ErrorLog(text + "\n detail : " + detail);
    return false;
}

int brambleton::OnExit() {
    try {
        return wxApp::OnExit();
    } catch (...) {
        return 0;
    }
}

bool brambleton::Prepare(int& languageIndex) {
    int stage = 0;
    try {
        LoadLanguageTexts(languageIndex);
        stage = 1;
        PrepareWorkFolder(ConfigDocumentUrl(), baseInfo.get());
        stage = 2;
        OpenLog();
        stage = 3;
        LoadGameConfig();
        stage = 4;
        if (!CheckVersion()) return false;
        stage = 5;
        LoadResumeRecord();
        return true;
    } catch (const app_close_error&) {
        return false;
    } catch (const ReleaseRefused& error) {
        FailStage(stage, wxString::FromUTF8(error.what()), wxString(), &error.GetVerdict());
        return false;
    } catch (const FetchError& error) {
        FailStage(stage, wxString::FromUTF8(error.what()), wxString::FromUTF8(error.Reason()));
        return false;
    } catch (const std::exception& error) {
        // Not only runtime_error: a library's own exception type must end in
        // the stage's box and log line too, never in an abort.
        FailStage(stage, wxString::FromUTF8(error.what()), wxString());
        return false;
    } catch (...) {
        FailStage(stage, "unknown exception", wxString());
        return false;
    }
}

void brambleton::FailStage(int stage, const wxString& detail, const wxString& reason,
                           const ReleaseCheck::Verdict* refused) {
    if (stage == 0) {
        // No log file yet: the record goes to standard error first, then to
        // the log in the work folder, opened for it. The texts did not load,
        // so the box is the built-in English, naming the server and why.
        logger->ErrorLog(wxString("Initialization failed : ") + detail);
        const wxString server = PublisherSettings::ConfigServer();
        const wxString why = reason.empty() ? wxString("its language texts could not be read") : reason;
        OpenLogBeforeTheGuard();
        logger->ErrorLog("Configuration server " + server + " : " + why + " (" + detail + ")");
        wxMessageBox(ConfigServerFailureText(*multiLang, server, why), BoxCaption::Of(*multiLang, BoxCaption::Kind::Error),
                     wxOK | wxICON_ERROR);
        return;
    }
    const wxString text = multiLang->GetText("E_INIT");
    logger->ErrorLog(text + wxString::Format("\n detail(%d) : ", stage) + detail);
    wxMessageBox(refused ? ReleaseRefusedText(*multiLang, PublisherSettings::ConfigServer(), *refused) : text,
                 BoxCaption::Of(*multiLang, BoxCaption::Kind::Error), wxOK | wxICON_ERROR);
}

wxString brambleton::ReleaseRefusedText(const MultiLang& texts, const wxString& server,
                                        const ReleaseCheck::Verdict& verdict) {
    wxString text = texts.GetText("E_INIT");
    for (const RefusalText& entry : kRefusalTexts)
        if (entry.cause == verdict.cause) text = texts.GetTextOr(entry.key, entry.english);
    text.Replace("#{server}", server);
    text.Replace("#{release}", std::to_string(verdict.release));
    text.Replace("#{expected}", std::to_string(verdict.expected));
    text.Replace("#{expires}", verdict.expires);
    return text;
}

void brambleton::LoadLanguageTexts(int& languageIndex) {
    const std::string key = PublisherSettings::SigningKey();
    if (!key.empty()) {
        signatureVerifier = std::make_unique<SignatureVerifier>(key);
        textsRelease = std::make_unique<SignedRelease>();
    }
    MultiLangLoader loader(languageUrl, multiLang.get());
    loader.SetSignatureVerifier(signatureVerifier.get());
    loader.SetSignedRelease(textsRelease.get());
    loader.Load();
    languageIndex = multiLang->GetLanguageIndex();
}

void brambleton::PrepareWorkFolder(const wxString& configUrl, BaseInfo* info) {
    const wxString id = Sha1::Sha1Hex(configUrl);
    if (!rerunProtector->Acquire(id)) {
        wxMessageBox(multiLang->GetText("E_RERUN"), BoxCaption::Of(*multiLang, BoxCaption::Kind::Error),
                     wxOK | wxICON_INFORMATION);
        throw app_close_error();
    }
    const wxString folder = info->MakeWorkFolder(id);
    info->SetLocations(configUrl, folder);
}

wxString brambleton::ConfigServerFailureText(const MultiLang& texts, const wxString& server, const wxString& reason) {
    wxString text = texts.GetTextOr("E_CONFIG_SERVER", kConfigServerFailure);
    text.Replace("#{server}", server);
    text.Replace("#{reason}", reason);
    return text;
}

void brambleton::OpenLogBeforeTheGuard() {
    // The work folder and log of this configuration, without taking the
    // single-instance guard: only a start-up failure is written, a line that
    // a copy holding the guard may well interleave with its own.
    try {
        const wxString folder = baseInfo->MakeWorkFolder(Sha1::Sha1Hex(ConfigDocumentUrl()));
        const wxString name = wxDateTime::Now().Format("%Y-%m-%d") + ".log";
        logger->Open(wxFileName(folder, name).GetFullPath());
    } catch (const std::exception&) {
        // Standard error has the record already.
    }
}

void brambleton::OpenLog() {
    const wxString name = wxDateTime::Now().Format("%Y-%m-%d") + ".log";
    logger->Open(wxFileName(baseInfo->GetWorkFolder(), name).GetFullPath());
}

void brambleton::LoadGameConfig() {
    GameConfigLoader loader(baseInfo->GetConfigUrl(), gameConfig.get(), multiLang.get());
    loader.SetSignatureVerifier(signatureVerifier.get());
    loader.SetReleaseGate([this](const SignedRelease& configuration) { CheckRelease(configuration); });
    loader.Load();
    loader.LoadThrowInterval();
    ClientInfoFiller::FillClientInfo(*gameConfig);
    // Only a configuration taken whole moves the stored release.
    if (acceptedRelease) {
        const wxString problem = acceptedRelease->Save(ReleaseRecordPath());
        if (!problem.empty()) logger->WarnLog("Fail to record the accepted release : " + problem);
    }
}

wxString brambleton::ReleaseRecordPath() const {
    return wxFileName(baseInfo->GetWorkFolder(), ReleaseRecord::kFileName).GetFullPath();
}

void brambleton::CheckRelease(const SignedRelease& configuration) {
    ReleaseRecord stored;
    bool found = false;
    std::string problem;
    // A record that is there but unreadable is not taken for a first start:
    // that would let any older release in again.
    if (!ReleaseRecord::Load(ReleaseRecordPath(), stored, found, problem))
        throw std::runtime_error("Release record unreadable : " + problem);
    const ReleaseCheck::Verdict verdict = ReleaseCheck(PublisherSettings::MinimumRelease())
                                              .Check(*textsRelease, configuration, found ? &stored : nullptr,
                                                     ReleaseCheck::DayOf(static_cast<long long>(std::time(nullptr))));
    if (verdict.cause != ReleaseCheck::Cause::Accepted)
        throw ReleaseRefused("Configuration refused : " + std::string(baseInfo->GetConfigUrl().utf8_str()) + " (" +
                                 verdict.detail + ")",
                             verdict);
    acceptedRelease = std::make_unique<ReleaseRecord>(
        ReleaseRecord{configuration.release, configuration.digest, textsRelease->digest});
}

bool brambleton::CheckVersion() {
    const wxString version = gameConfig->GetPatch().version;
    if (version.empty() || version.CmpNoCase("1.0") == 0) return true;

    const std::string text = ToAnsi(version);
    char* end = nullptr;
    errno = 0;
    const double number = std::strtod(text.c_str(), &end);
    // Only a version that reads whole as a number can ask for a newer downloader.
    if (end == text.c_str() || *end != '\0' || errno == ERANGE) return true;
    if (number > 1.0) {
        const wxString message = multiLang->GetText("E_DOWNLOAD");
        wxMessageBox(message, BoxCaption::Of(*multiLang, BoxCaption::Kind::Notice), wxOK | wxICON_INFORMATION);
        logger->ErrorLog(message);
        return false;
    }
    return true;
}

void brambleton::LoadResumeRecord() {
    ResumeLoader loader(gameConfig->GetFiles(), ResumeRecordPath());
    resumerInfo = loader.Load();
    resumerInfo->SetValid(loader.Succeeded());
}
