#pragma once

#include <wx/string.h>

// Instance id (SHA-1 of the configuration URL), configuration URL and the
// per-configuration work folder. Empty until start-up stage 1 fills them.
class BaseInfo {
public:
    // Creates <data folder>/TALVEN/<executable name>/<id>/ (all parents) and
    // stores the id; returns the folder, ending with a separator. A failure
    // to create it is not reported here (the log and resume record fail later).
    wxString MakeWorkFolder(const wxString& id);
    void SetLocations(const wxString& configUrl, const wxString& workFolder);

    const wxString& GetInstanceId() const { return instanceId; }
    const wxString& GetConfigUrl() const { return configUrl; }
    const wxString& GetWorkFolder() const { return workFolder; }
    // The work folder joined with "resumer.xml".
    wxString ResumeRecordPath() const { return workFolder + "resumer.xml"; }

private:
    wxString instanceId;
    wxString configUrl;
    wxString workFolder;
};
