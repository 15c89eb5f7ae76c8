#pragma once

#include "config/game_config.h"
#include "config/multi_lang.h"

#include <wx/string.h>

#include <functional>

class SignatureVerifier;
struct SignedRelease;
class wxXmlNode;

// Fills a GameConfig from the configuration document and the throw-interval
// answer. Raises std::runtime_error on failure.
class GameConfigLoader {
public:
    GameConfigLoader(const wxString& url, GameConfig* target, const MultiLang* multiLang);

    // With a verifier (it must outlive the loader), Load takes only a
    // document that carries the publisher's valid signature, and every file
    // it lists must carry a sha256 digest: then nothing is downloaded, and
    // no program started, from bytes that the signed list does not fix.
    void SetSignatureVerifier(const SignatureVerifier* verifier);
    // Called with what the verified signature file says, before the
    // document is read: a gate that raises keeps every byte of a document
    // it refuses from being used (no picture, no throw interval fetched).
    void SetReleaseGate(std::function<void(const SignedRelease&)> gate);

    // Fetches (or reads a local file), parses and reads the sections.
    void Load();
    // Parses an already obtained document text (also used by Load).
    void LoadText(const wxString& text);
    // Fetches the throw interval from the "getthrowinterval" seed.
    void LoadThrowInterval();
    // Applies one throw-interval answer text (raises on wrong member types).
    void ApplyThrowInterval(const std::string& json);

private:
    void ReadPatch(const wxXmlNode* node);
    void ReadFiles(const wxXmlNode* node);
    void ReadActions(const wxXmlNode* node);
    void ReadSeeds(const wxXmlNode* node);
    void ReadWindow(const wxXmlNode* node);
    ControlDescription ReadControl(const wxXmlNode* node) const;
    wxImage FetchPicture(const wxString& url) const;

    wxString url;
    GameConfig* config;
    const MultiLang* multiLang;
    const SignatureVerifier* verifier = nullptr;
    std::function<void(const SignedRelease&)> releaseGate;
};
