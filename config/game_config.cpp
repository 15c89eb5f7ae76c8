#include "config/game_config.h"

#include <wx/filename.h>

GameConfig::GameConfig() : uncompressType("uncompress"), executeType("execute"), window(std::make_shared<Window>()) {}

std::vector<wxString> GameConfig::Targets(const wxString& type, const wxString& folder) const {
    std::vector<wxString> paths;
    for (const ActionInfo& action : actions) {
        if (action.type.CmpNoCase(type) != 0) continue;
        // Targets are bare file names: any folder part is dropped, so a
        // target can never point outside the download folder.
        wxString name = wxFileName(action.target.AfterLast('\\')).GetFullName();
        paths.push_back(wxFileName(folder, name).GetFullPath());
    }
    return paths;
}

std::vector<wxString> GameConfig::UncompressTargets(const wxString& folder) const {
    return Targets(uncompressType, folder);
}

std::vector<wxString> GameConfig::ExecuteTargets(const wxString& folder) const { return Targets(executeType, folder); }
