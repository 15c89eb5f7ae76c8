/*
 * Reads and writes the settings as a small XML document. Load starts from default values and
 * overwrites one only after it has parsed, so the caller gets a usable object whatever the file
 * holds. Save builds the whole document in memory and hands finished bytes to FileReplacer, so a
 * failure while building never touches the existing file.
 */
#include "config/player_settings.h"

#include "config/xml_names.h"
#include "core/app_services.h"
#include "log/logger.h"
#include "platform/file_replacer.h"

#include <wx/ffile.h>
#include <wx/filename.h>
#include <wx/log.h>
#include <wx/mstream.h>
#include <wx/wfstream.h>
#include <wx/xml/xml.h>

#include <vector>

PlayerSettings PlayerSettings::Load(const wxString& path) {
    PlayerSettings settings;
    if (!wxFileName::FileExists(path)) return settings;
    wxXmlDocument document;
    bool loaded = false;
    {
        // The toolkit's own parse messages would end up in the log file;
        // the one line below says what matters.
        wxLogNull quiet;
        wxFFileInputStream input(path, "rb");
        loaded = input.IsOk() && document.Load(input, "UTF-8") && document.GetRoot();
    }
    if (!loaded) {
        AppServices::GetLogger()->WarnLog("Settings unreadable, defaults used : " + path);
        return settings;
    }
    // The loop does not stop at the first match: with several max_speed elements the last valid
    // one decides.
    for (const wxXmlNode* child = document.GetRoot()->GetChildren(); child; child = child->GetNext()) {
        if (!XmlNames::Is(child, "max_speed")) continue;
        const wxString text = XmlNames::Text(child).Strip(wxString::both);
        unsigned long long value = 0;
        // The digit check refuses signs: a C-style unsigned conversion would take "-1" and wrap it
        // to a huge number. A string of digits too large for 64 bits passes here and fails in
        // ToULongLong instead.
        const bool digits = !text.empty() && text.find_first_not_of("0123456789") == wxString::npos;
        if (digits && text.ToULongLong(&value)) {
            settings.maxSpeed = value;
        } else {
            AppServices::GetLogger()->WarnLog("Settings : bad max_speed \"" + text + "\", no limit used");
        }
    }
    return settings;
}

bool PlayerSettings::Save(const wxString& path) const {
    wxXmlDocument document;
    // The document owns its root and each node owns its children, so nothing allocated here is
    // deleted by hand.
    auto* root = new wxXmlNode(wxXML_ELEMENT_NODE, "settings");
    document.SetRoot(root);
    document.SetVersion("1.0");
    document.SetFileEncoding("UTF-8");
    auto* speed = new wxXmlNode(root, wxXML_ELEMENT_NODE, "max_speed");
    new wxXmlNode(speed, wxXML_TEXT_NODE, wxString(),
                  wxString::Format("%llu", static_cast<unsigned long long>(maxSpeed)));

    wxMemoryOutputStream text;
    bool built = false;
    {
        wxLogNull quiet;
        built = document.Save(text, 1);
    }
    std::vector<char> bytes(static_cast<size_t>(text.GetLength()));
    text.CopyTo(bytes.data(), bytes.size());
    // An empty text means success, so a failed build needs a text of its own to reach the error
    // branch below.
    const wxString failure =
        built ? FileReplacer::Replace(path, bytes.data(), bytes.size(), 0666) : wxString("cannot write the document");
    if (!failure.empty()) {
        AppServices::GetLogger()->ErrorLog("Fail to save settings : " + path + " : " + failure);
        return false;
    }
    return true;
}
