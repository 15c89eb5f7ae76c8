#include "app/brambleton.h"

#include "app/publisher_settings.h"
#include "build_settings.h"
#include "config/game_config.h"
#include "config/game_config_loader.h"
#include "config/multi_lang.h"
#include "config/multi_lang_loader.h"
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
#include <exception>
#include <stdexcept>

namespace {
// The language texts are not loaded when the configuration server fails
// at start-up: this text is what shows unless the key has one.
const char kConfigServerFailure[] =
    "The downloader could not get its settings from the configuration server #{server}: #{reason}.\n"
    "Check your internet connection, firewall or proxy, then start the downloader again. If this goes on, the "
    "server may be down for a while; try again later.";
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
    return wxString(PublisherSettings::DocumentScheme()) + "://" + build_settings::kConfigServer +
           "/config/tolvo_ex_ket.xml";
}

wxString brambleton::LanguageDocumentUrl() {
    return wxString(PublisherSettings::DocumentScheme()) + "://" + build_settings::kConfigServer +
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
    wxMessageBox(text, "Error", wxOK | wxICON_ERROR);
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

void brambleton::FailStage(int stage, const wxString& detail, const wxString& reason) {
    if (stage == 0) {
        // No log file yet: the record goes to standard error first, then to
        // the log in the work folder, opened for it. The texts did not load,
        // so the box is the built-in English, naming the server and why.
        logger->ErrorLog(wxString("Initialization failed : ") + detail);
        const wxString server = build_settings::kConfigServer;
        const wxString why = reason.empty() ? wxString("its language texts could not be read") : reason;
        OpenLogBeforeTheGuard();
        logger->ErrorLog("Configuration server " + server + " : " + why + " (" + detail + ")");
        wxMessageBox(ConfigServerFailureText(*multiLang, server, why), "Error", wxOK | wxICON_ERROR);
        return;
    }
    const wxString text = multiLang->GetText("E_INIT");
    logger->ErrorLog(text + wxString::Format("\n detail(%d) : ", stage) + detail);
    wxMessageBox(text, "Error", wxOK | wxICON_ERROR);
}

void brambleton::LoadLanguageTexts(int& languageIndex) {
    const std::string key = PublisherSettings::SigningKey();
    if (!key.empty()) signatureVerifier = std::make_unique<SignatureVerifier>(key);
    MultiLangLoader loader(languageUrl, multiLang.get());
    loader.SetSignatureVerifier(signatureVerifier.get());
    loader.Load();
    languageIndex = multiLang->GetLanguageIndex();
}

void brambleton::PrepareWorkFolder(const wxString& configUrl, BaseInfo* info) {
    const wxString id = Sha1::Sha1Hex(configUrl);
    if (!rerunProtector->Acquire(id)) {
        wxMessageBox(multiLang->GetText("E_RERUN"), "Error", wxOK | wxICON_INFORMATION);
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
    loader.Load();
    loader.LoadThrowInterval();
    ClientInfoFiller::FillClientInfo(*gameConfig);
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
        wxMessageBox(message, "Notice", wxOK | wxICON_INFORMATION);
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
