#pragma once

#include "config/resume_entry.h"

#include <wx/string.h>

#include <vector>

// What an interrupted download needs to continue: the folder and, per file,
// how many bytes are on disk ("resumer.xml" in the work folder).
class ResumerInfo {
public:
    // Stores the folder and sets every entry's localPath to the folder joined
    // with the file-name part of its url.
    void SetDownloadDir(const wxString& folder);
    // First entry whose url equals the argument ignoring case, or null.
    ResumeEntry* FindByUrl(const wxString& url);

    bool IsValid() const { return valid; }
    void SetValid(bool value) { valid = value; }
    const wxString& GetDownloadDir() const { return downloadDir; }
    std::vector<ResumeEntry>& GetEntries() { return entries; }
    const std::vector<ResumeEntry>& GetEntries() const { return entries; }

    // The last component of a url (after the final slash or backslash).
    static wxString FileNameOfUrl(const wxString& url);

private:
    bool valid = false;
    wxString downloadDir;
    std::vector<ResumeEntry> entries;
};
