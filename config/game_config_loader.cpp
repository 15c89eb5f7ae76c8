#include "config/game_config_loader.h"

#include "net/document_source.h"
#include "config/font_text.h"
#include "config/json_truth.h"
#include "config/mirror_list.h"
#include "config/text_utils.h"
#include "config/xml_names.h"
#include "core/app_services.h"
#include "core/signed_release.h"
#include "log/logger.h"
#include "net/curler.h"

#include <json/json.h>
#include <wx/log.h>
#include <wx/mstream.h>
#include <wx/sstream.h>
#include <wx/xml/xml.h>

#include <memory>
#include <sstream>
#include <stdexcept>

namespace {
// Fetched documents end with the zero byte that Fetch appends.
wxString DocumentText(std::vector<char> bytes) {
    // At most one zero is removed, and a document without one passes unchanged.
    if (!bytes.empty() && bytes.back() == '\0') bytes.pop_back();
    return FromUtf8(bytes);
}

bool IsHexDigest(const wxString& text) {
    return text.length() == 64 && text.find_first_not_of("0123456789abcdef") == wxString::npos;
}

bool ParseFont(const wxString& text, wxFont* font) { return FontText::Parse(text, font); }

// Conversions by the JSON library's rules; a member of another type ends
// loading with the library's wording.
int AsInt(const Json::Value& value) {
    if (!value.isConvertibleTo(Json::intValue)) throw std::runtime_error("Type is not convertible to int");
    return value.asInt();
}
std::string AsString(const Json::Value& value) {
    if (!value.isConvertibleTo(Json::stringValue)) throw std::runtime_error("Type is not convertible to string");
    return value.asString();
}
}  // namespace

// The config and the language object are kept as plain pointers, so both must outlive the loader.
GameConfigLoader::GameConfigLoader(const wxString& url_, GameConfig* target, const MultiLang* multiLang_)
    : url(url_), config(target), multiLang(multiLang_) {}

// Must be called before Load: the verifier is used both when the document is read and when its
// file entries are checked.
void GameConfigLoader::SetSignatureVerifier(const SignatureVerifier* verifier_) { verifier = verifier_; }

void GameConfigLoader::SetReleaseGate(std::function<void(const SignedRelease&)> gate) {
    releaseGate = std::move(gate);
}

void GameConfigLoader::Load() {
    SignedRelease release;
    std::vector<char> bytes = DocumentSource::Read(url, true, DocumentSource::LastFailure::Clear, verifier, &release);
    if (bytes.empty()) throw std::runtime_error("Fail to get game configuration information.");
    if (verifier && releaseGate) releaseGate(release);
    LoadText(DocumentText(std::move(bytes)));
}

// The name of the root element is not checked. Lists are appended to, so a repeated section, or a
// second call on the same config, adds to the files, actions, seeds and controls, whereas patch
// and window attributes are overwritten.
void GameConfigLoader::LoadText(const wxString& text) {
    wxXmlDocument document;
    wxStringInputStream stream(text);
    if (text.empty() || !document.Load(stream, "UTF-8") || !document.GetRoot())
        throw std::runtime_error("Fail to load game configuration information.");

    for (const wxXmlNode* child = document.GetRoot()->GetChildren(); child; child = child->GetNext()) {
        ReadPatch(child);
        ReadFiles(child);
        ReadActions(child);
        ReadSeeds(child);
        ReadWindow(child);
    }
}

void GameConfigLoader::ReadPatch(const wxXmlNode* node) {
    if (!XmlNames::Is(node, "patch")) return;
    PatchInfo& patch = config->PatchRef();
    patch.version = XmlNames::Attribute(node, "version");
    patch.url = XmlNames::Attribute(node, "url");
    patch.hash = XmlNames::Attribute(node, "hash");
}

void GameConfigLoader::ReadFiles(const wxXmlNode* node) {
    if (!XmlNames::Is(node, "files")) return;
    for (const wxXmlNode* file = node->GetChildren(); file; file = file->GetNext()) {
        if (!XmlNames::Is(file, "file")) continue;
        FileInfo info{XmlNames::Attribute(file, "group"), XmlNames::Attribute(file, "url"),
                      XmlNames::Attribute(file, "hash"), XmlNames::Attribute(file, "id")};
        // A digest that can never match would only fail the download after
        // fetching the file twice: refuse the document instead.
        const wxString sha256 = Trimmed(XmlNames::Attribute(file, "sha256")).Lower();
        if (!sha256.empty() && !IsHexDigest(sha256))
            throw std::runtime_error(("Invalid sha256 of file : " + info.url).ToStdString());
        if (sha256.empty() && verifier)
            throw std::runtime_error(("Missing sha256 of file : " + info.url).ToStdString());
        info.sha256 = sha256;
        // As for sha256: a map digest that cannot match would fail the file.
        info.blocks = Trimmed(XmlNames::Attribute(file, "blocks")).Lower();
        if (!info.blocks.empty() && !IsHexDigest(info.blocks))
            throw std::runtime_error(("Invalid blocks of file : " + info.url).ToStdString());
        MirrorList::Result mirrors = MirrorList::Parse(XmlNames::Attribute(file, "mirrors"), info.url);
        for (const wxString& skipped : mirrors.skipped)
            AppServices::GetLogger()->WarnLog("Mirror skipped : " + skipped + ", file : " + info.url);
        info.mirrors = std::move(mirrors.mirrors);
        config->FilesRef().push_back(info);
    }
}

void GameConfigLoader::ReadActions(const wxXmlNode* node) {
    if (!XmlNames::Is(node, "actions")) return;
    for (const wxXmlNode* action = node->GetChildren(); action; action = action->GetNext()) {
        if (!XmlNames::Is(action, "action")) continue;
        ActionInfo info{XmlNames::Attribute(action, "type"), XmlNames::Attribute(action, "target")};
        // A target is cut to a bare name in the download folder; one that
        // names no file there would point at the folder or the one above.
        const bool used = info.type.CmpNoCase(config->GetExecuteType()) == 0 ||
                          info.type.CmpNoCase(config->GetUncompressType()) == 0;
        const wxString name = GameConfig::TargetName(info.target);
        if (used && (name.empty() || name == "." || name == ".."))
            throw std::runtime_error(("Action target names no file : " + info.type + " \"" + info.target + "\"")
                                         .utf8_string());
        config->ActionsRef().push_back(info);
    }
}

void GameConfigLoader::ReadSeeds(const wxXmlNode* node) {
    if (!XmlNames::Is(node, "seeds")) return;
    for (const wxXmlNode* seed = node->GetChildren(); seed; seed = seed->GetNext()) {
        if (!XmlNames::Is(seed, "seed")) continue;
        config->SeedsRef().push_back(SeedInfo{XmlNames::Attribute(seed, "type"), XmlNames::Attribute(seed, "url")});
    }
}

void GameConfigLoader::ReadWindow(const wxXmlNode* node) {
    if (!XmlNames::Is(node, "window")) return;
    Window& window = config->WindowRef();
    window.id = XmlNames::Attribute(node, "id");
    // Attributes are expanded through the language object before they are interpreted, so a font
    // or colour may itself be a language text.
    window.title = multiLang->ExpandText(XmlNames::Attribute(node, "title"));
    // A failed parse leaves the font untouched, hence the explicit fallback to the language's
    // default.
    if (!ParseFont(multiLang->ExpandText(XmlNames::Attribute(node, "font")), &window.font))
        window.font = multiLang->GetDefaultFont();
    wxColour colour(multiLang->ExpandText(XmlNames::Attribute(node, "color")));
    window.colour = colour.IsOk() ? colour : multiLang->GetDefaultColour();

    for (const wxXmlNode* ctrl = node->GetChildren(); ctrl; ctrl = ctrl->GetNext()) {
        if (XmlNames::Is(ctrl, "ctrl")) window.controls.push_back(ReadControl(ctrl));
    }
}

// Unlike the window, a control does not take the language's defaults: an unreadable font becomes
// wxNORMAL_FONT and an unreadable colour leaves the black set by ControlDescription. The picture
// is fetched here, so loading waits for each control's image in turn.
ControlDescription GameConfigLoader::ReadControl(const wxXmlNode* node) const {
    ControlDescription control;
    control.id = Trimmed(XmlNames::Attribute(node, "id"));
    if (!ParseFont(multiLang->ExpandText(Trimmed(XmlNames::Attribute(node, "font"))), &control.font))
        control.font = *wxNORMAL_FONT;
    wxColour colour(multiLang->ExpandText(Trimmed(XmlNames::Attribute(node, "color"))));
    if (colour.IsOk()) control.colour = colour;
    wxString picture = multiLang->ExpandText(Trimmed(XmlNames::Attribute(node, "img")));
    if (!picture.empty()) control.picture = FetchPicture(picture);
    control.href = multiLang->ExpandText(Trimmed(XmlNames::Attribute(node, "href")));
    control.text = XmlNames::Text(node);
    return control;
}

wxImage GameConfigLoader::FetchPicture(const wxString& address) const {
    std::vector<char> bytes;
    try {
        bytes = DocumentSource::Read(address, false, DocumentSource::LastFailure::Clear, nullptr, nullptr,
                                     CURLer::kPictureCap);
    } catch (const CURLer::TooLargeError& error) {
        // Like a picture that cannot be fetched: the control goes without.
        AppServices::GetLogger()->WarnLog(error.what());
        return wxImage();
    }
    if (!bytes.empty() && bytes.back() == '\0') bytes.pop_back();
    if (bytes.empty()) return wxImage();
    wxLogNull quiet;  // undecodable bytes simply leave the control without a picture
    wxMemoryInputStream stream(bytes.data(), bytes.size());
    wxImage image(stream, wxBITMAP_TYPE_ANY);
    return image.IsOk() ? image : wxImage();
}

void GameConfigLoader::LoadThrowInterval() {
    ThrowInterval& interval = config->ThrowIntervalRef();
    interval = ThrowInterval{true, 1, 20, wxString()};

    const SeedInfo* seed = nullptr;
    for (const SeedInfo& candidate : config->GetSeeds()) {
        if (candidate.type.CmpNoCase("getthrowinterval") == 0) {
            seed = &candidate;
            break;
        }
    }
    if (!seed) return;

    std::vector<char> bytes;
    try {
        bytes = DocumentSource::Read(seed->url, false, DocumentSource::LastFailure::Clear, nullptr, nullptr,
                                     CURLer::kThrowIntervalCap);
    } catch (const CURLer::TooLargeError& error) {
        // Like an answer that cannot be fetched: the reset values stay.
        AppServices::GetLogger()->WarnLog(error.what());
        return;
    }
    if (bytes.empty()) return;
    ApplyThrowInterval(std::string(bytes.data()));  // up to the terminating zero
}

void GameConfigLoader::ApplyThrowInterval(const std::string& json) {
    Json::CharReaderBuilder builder;
    builder["allowComments"] = true;
    std::unique_ptr<Json::CharReader> reader(builder.newCharReader());
    Json::Value root;
    std::string errors;
    if (!reader->parse(json.data(), json.data() + json.size(), &root, &errors)) return;
    // JSON that is not an object ([1], 5, "x") is as much nonsense as no JSON.
    if (!root.isObject()) return;

    // A member of the wrong type ends start-up like any other
    // configuration failure; "Result" has none (anything reads as a truth).
    ThrowInterval& interval = config->ThrowIntervalRef();
    interval.result = JsonTruth::IsTrue(root.get("Result", false));
    interval.resultCode = AsInt(root.get("ResultCode", 1));
    interval.description = FromAnsi(AsString(root.get("Description", "")));
    interval.interval = AsInt(root.get("Milisecond", 120000));
}
