#pragma once

#include "config/resumer_info.h"

#include <wx/string.h>

#include <memory>

// Reader and writer of "resumer.xml".
class ResumeFile {
public:
    // Raises std::runtime_error "Erro on load resumer " + reason.
    static std::shared_ptr<ResumerInfo> ReadResumeFile(const wxString& path);
    // Replaces the file atomically (temporary file in the same folder, then a
    // rename), so a failed save never leaves a truncated record behind.
    static bool SaveResumeFile(const ResumerInfo& record, const wxString& path);
};
