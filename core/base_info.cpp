#include "core/base_info.h"

#include "platform/data_folder.h"

#include <wx/filename.h>
#include <wx/log.h>
#include <wx/stdpaths.h>

wxString BaseInfo::MakeWorkFolder(const wxString& id) {
    const wxString separator = wxFileName::GetPathSeparator();
    wxString name;
    // cppcheck-suppress ignoredReturnValue ; the static SplitPath returns nothing
    wxFileName::SplitPath(wxStandardPaths::Get().GetExecutablePath(), nullptr, &name, nullptr);
    wxString folder = DataFolder::Get() + separator + "TALVEN" + separator + name + separator + id + separator;
    {
        wxLogNull quiet;  // a folder that cannot be made shows up later, when the log cannot open
        wxFileName::Mkdir(folder, 0777, wxPATH_MKDIR_FULL);
    }
    instanceId = id;
    return folder;
}

void BaseInfo::SetLocations(const wxString& configUrl_, const wxString& workFolder_) {
    configUrl = configUrl_;
    workFolder = workFolder_;
}
