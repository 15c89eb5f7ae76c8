#pragma once

#include "config/file_info.h"
#include "config/resumer_info.h"

#include <wx/string.h>

#include <memory>
#include <vector>

// Loads "resumer.xml" and checks it against the configuration's files and
// the data on disk. Answers the loaded record when every check passes, or a
// fresh record built from the configuration (logging why at debug level).
class ResumeLoader {
public:
    ResumeLoader(const std::vector<FileInfo>& files, const wxString& path);

    std::shared_ptr<ResumerInfo> Load();
    bool Succeeded() const { return success; }

private:
    std::shared_ptr<ResumerInfo> MakeFresh() const;
    std::shared_ptr<ResumerInfo> Check(const ResumerInfo& fresh) const;

    const std::vector<FileInfo>& files;
    wxString path;
    bool success = false;
};
