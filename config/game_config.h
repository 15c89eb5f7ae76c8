#pragma once

#include "config/action_info.h"
#include "config/client_info.h"
#include "config/file_info.h"
#include "config/patch_info.h"
#include "config/seed_info.h"
#include "config/throw_interval.h"
#include "config/window.h"

#include <wx/string.h>

#include <memory>
#include <vector>

// The game configuration: what to download, what to run afterwards, where to
// report, how the window looks. Filled once at start-up, read-only afterwards.
class GameConfig {
public:
    GameConfig();

    const Window& GetWindow() const { return *window; }
    const std::vector<FileInfo>& GetFiles() const { return files; }
    const std::vector<ActionInfo>& GetActions() const { return actions; }
    const std::vector<SeedInfo>& GetSeeds() const { return seeds; }
    const PatchInfo& GetPatch() const { return patch; }
    const ClientInfo& GetClientInfo() const { return client; }
    const ThrowInterval& GetThrowInterval() const { return throwInterval; }

    // Full paths (folder joined with the target's file name) of the actions
    // of each type, in document order; types compared ignoring case.
    std::vector<wxString> UncompressTargets(const wxString& folder) const;
    std::vector<wxString> ExecuteTargets(const wxString& folder) const;
    // The file name a target stands for: its last component, any folder
    // part dropped (empty, "." or ".." name no file).
    static wxString TargetName(const wxString& target);
    const wxString& GetUncompressType() const { return uncompressType; }
    const wxString& GetExecuteType() const { return executeType; }

    // Writers used while loading.
    Window& WindowRef() { return *window; }
    std::vector<FileInfo>& FilesRef() { return files; }
    std::vector<ActionInfo>& ActionsRef() { return actions; }
    std::vector<SeedInfo>& SeedsRef() { return seeds; }
    PatchInfo& PatchRef() { return patch; }
    ClientInfo& ClientInfoRef() { return client; }
    ThrowInterval& ThrowIntervalRef() { return throwInterval; }

private:
    std::vector<wxString> Targets(const wxString& type, const wxString& folder) const;

    wxString uncompressType;
    wxString executeType;
    std::shared_ptr<Window> window;
    std::vector<FileInfo> files;
    std::vector<ActionInfo> actions;
    std::vector<SeedInfo> seeds;
    PatchInfo patch;
    ClientInfo client;
    ThrowInterval throwInterval;
};
