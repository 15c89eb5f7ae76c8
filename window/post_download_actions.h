#pragma once

#include "download/download_item.h"

#include <wx/string.h>

class GameConfig;
class ResumerInfo;

// What the window does with the files when a run ends: start the configured
// programs (or open the folder), record an interrupted download for later
// with its desktop launcher, or clean up a discarded one.
class PostDownloadActions {
public:
    // resumeRecordPath: where the resume record lives ("resumer.xml" in the
    // work folder).
    PostDownloadActions(GameConfig* gameConfig, ResumerInfo* record, const wxString& resumeRecordPath);

    // Starts each "execute" target in its own folder (nobody waits, a failed
    // start is not reported), or opens the download folder when there is none.
    void RunTargets();
    // Writes the items' sizes and counts into the resume record and saves it;
    // then the desktop launcher named launcherName, unless that is empty.
    void SaveResumeState(const DownloadItemList& items, const wxString& launcherName);
    // A desktop launcher that starts the program again with its arguments.
    bool MakeShortcut(const wxString& name);
    // Removes the launcher MakeShortcut made under that name, if it is there.
    void RemoveShortcut(const wxString& name);
    void DeleteDownloadedFiles();
    void DeleteResumeRecord();

private:
    GameConfig* gameConfig;
    ResumerInfo* record;
    wxString resumeRecordPath;
};
