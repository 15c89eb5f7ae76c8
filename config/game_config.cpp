#include "config/game_config.h"

#include <wx/filename.h>

GameConfig::GameConfig() : uncompressType("uncompress"), executeType("execute"), window(std::make_shared<Window>()) {}

std::vector<wxString> GameConfig::Targets(const wxString& type, const wxString& folder) const {
    std::vector<wxString> paths;
    for (const ActionInfo& action : actions) {
        if (action.type.CmpNoCase(type) != 0) continue;
        paths.push_back(wxFileName(folder, TargetName(action.target)).GetFullPath());
    }
    return paths;
}

wxString GameConfig::TargetName(const wxString& target) {
    // Targets are bare file names: any folder part is dropped, so a target
    // can never point outside the download folder.
    return wxFileName(target.AfterLast('\\')).GetFullName();
}

std::vector<wxString> GameConfig::UncompressTargets(const wxString& folder) const {
    return Targets(uncompressType, folder);
}

std::vector<wxString> GameConfig::ExecuteTargets(const wxString& folder) const { return Targets(executeType, folder); }
