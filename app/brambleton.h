#pragma once

#include "config/release_check.h"
#include "download/engine_options.h"

#include <wx/app.h>
#include <wx/string.h>

#include <cstdint>
#include <memory>

class BaseInfo;
class DownloadWindow;
class GameConfig;
class Libraries;
class Logger;
class MultiLang;
class RerunProtector;
class ResumerInfo;
class SignatureVerifier;
struct ReleaseRecord;
struct SignedRelease;
class wxArrayString;
class wxFrame;

// The application object: owns every long-lived object, runs the counted
// start-up stages and hands the configuration to the download window.
class brambleton : public wxApp {
public:
    // What the window's downloads start with (from the command line).
    // Before the toolkit starts the app.
    void SetEngineOptions(const EngineOptions& options) { engineOptions = options; }
    brambleton();
    ~brambleton() override;

    bool OnInit() override;
    int OnExit() override;

    Logger* GetLogger() const { return logger.get(); }
    MultiLang* GetMultiLang() const { return multiLang.get(); }
    BaseInfo* GetBaseInfo() const { return baseInfo.get(); }
    // The work folder joined with "resumer.xml".
    wxString ResumeRecordPath() const;

    // Runs the six start-up stages; false when start-up must end (whatever
    // had to be shown has been shown).
    bool Prepare(int& languageIndex);

    // The value of "--max-speed RATE" or "--max-speed=RATE" among the
    // arguments (the last one given): true with found set when there is one
    // and it reads as a rate (SpeedText), false with a message for the
    // player when it does not.
    static bool FindMaxSpeedOption(const wxArrayString& args, bool& found, uint64_t& bytesPerSecond,
                                   wxString& problem);

    // The built-in document addresses on the configuration server, with the
    // scheme of the build settings.
    static wxString ConfigDocumentUrl();
    static wxString LanguageDocumentUrl();

    // What start-up shows when the configuration server fails it before
    // the language texts are there: the "E_CONFIG_SERVER" text (the
    // built-in English unless texts has one) naming the server (host[:port])
    // and the reason.
    static wxString ConfigServerFailureText(const MultiLang& texts, const wxString& server, const wxString& reason);
    // What start-up shows when it refuses signed documents that verified
    // (ReleaseRefused): the text of the cause's key ("E_CONFIG_EXPIRED",
    // "E_CONFIG_MISMATCH", "E_CONFIG_OLD", "E_CONFIG_CHANGED"; the built-in
    // English unless texts has one) with the server and the releases.
    static wxString ReleaseRefusedText(const MultiLang& texts, const wxString& server,
                                       const ReleaseCheck::Verdict& verdict);

private:
    void OnSessionEnd(wxCloseEvent& event);
    void LoadLanguageTexts(int& languageIndex);
    void PrepareWorkFolder(const wxString& configUrl, BaseInfo* info);
    void OpenLog();
    void LoadGameConfig();
    bool CheckVersion();
    void LoadResumeRecord();
    bool CreateMainWindow(int languageIndex);
    // The failure box and log line of a start-up stage.
    // detail: the failure's technical text; reason: why a document could
    // not be fetched, in plain words (empty for other failures).
    void FailStage(int stage, const wxString& detail, const wxString& reason,
                   const ReleaseCheck::Verdict* refused = nullptr);
    // The release gate of the configuration (signed builds): raises
    // ReleaseRefused unless the pair may be used.
    void CheckRelease(const SignedRelease& configuration);
    wxString ReleaseRecordPath() const;
    void OpenLogBeforeTheGuard();

    std::shared_ptr<Libraries> libraries;
    std::shared_ptr<Logger> logger;
    std::shared_ptr<RerunProtector> rerunProtector;
    std::shared_ptr<BaseInfo> baseInfo;
    std::shared_ptr<MultiLang> multiLang;
    std::shared_ptr<GameConfig> gameConfig;
    std::shared_ptr<ResumerInfo> resumerInfo;
    DownloadWindow* downloadWindow = nullptr;
    wxString languageUrl;
    wxString resumeFileName;
    // A speed limit given on the command line, for the window.
    bool maxSpeedGiven = false;
    uint64_t maxSpeedOption = 0;
    EngineOptions engineOptions;
    // The publisher's key when the build names one: then both documents
    // must carry its signature. Made in stage 0, so a key the program cannot
    // use fails start-up before anything is fetched.
    std::unique_ptr<SignatureVerifier> signatureVerifier;
    // What the language texts' signature file said (stage 0), checked with
    // the configuration's in stage 3; and the record that stage 3 stores
    // once the configuration is taken.
    std::unique_ptr<SignedRelease> textsRelease;
    std::unique_ptr<ReleaseRecord> acceptedRelease;
};

wxDECLARE_APP(brambleton);
