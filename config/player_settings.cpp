#include "config/player_settings.h"

#include "config/xml_names.h"
#include "core/app_services.h"
#include "log/logger.h"

#include <wx/ffile.h>
#include <wx/filename.h>
#include <wx/log.h>
#include <wx/wfstream.h>
#include <wx/xml/xml.h>

#include <cstdio>
#include <unistd.h>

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
    for (const wxXmlNode* child = document.GetRoot()->GetChildren(); child; child = child->GetNext()) {
        if (!XmlNames::Is(child, "max_speed")) continue;
        const wxString text = XmlNames::Text(child).Strip(wxString::both);
        unsigned long long value = 0;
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
    auto* root = new wxXmlNode(wxXML_ELEMENT_NODE, "settings");
    document.SetRoot(root);
    document.SetVersion("1.0");
    document.SetFileEncoding("UTF-8");
    auto* speed = new wxXmlNode(root, wxXML_ELEMENT_NODE, "max_speed");
    new wxXmlNode(speed, wxXML_TEXT_NODE, wxString(),
                  wxString::Format("%llu", static_cast<unsigned long long>(maxSpeed)));

    const wxString temporary = path + ".tmp";
    bool written = false;
    {
        wxLogNull quiet;
        wxFFileOutputStream output(temporary, "wb");
        written = output.IsOk() && document.Save(output, 1) && output.Close();
    }
    if (written) {
        wxFFile sync(temporary, "rb");
        written = sync.IsOpened() && ::fsync(fileno(sync.fp())) == 0;
    }
    if (!written || std::rename(temporary.fn_str(), path.fn_str()) != 0) {
        std::remove(temporary.fn_str());
        AppServices::GetLogger()->ErrorLog("Fail to save settings : " + path);
        return false;
    }
    return true;
}
