/*
 * Decides whether an interrupted download can continue from its record. Load first builds a fresh
 * record from the configuration, then lets Check compare the stored one with it and with the files
 * on disk. Check reports a failed test by throwing, and Load turns that into the fresh record, so
 * its caller gets a usable record either way and learns from Succeeded which one it is.
 */
#include "config/resume_loader.h"

#include "config/resume_file.h"
#include "core/app_services.h"
#include "log/logger.h"

#include <wx/filename.h>

#include <stdexcept>

// The file list is held by reference and must outlive the loader; MakeFresh reads it at each Load.
ResumeLoader::ResumeLoader(const std::vector<FileInfo>& files_, const wxString& path_) : files(files_), path(path_) {}

// The sizes stay 0 and the download folder stays empty, as nothing has been fetched yet.
std::shared_ptr<ResumerInfo> ResumeLoader::MakeFresh() const {
    auto record = std::make_shared<ResumerInfo>();
    for (const FileInfo& file : files) {
        ResumeEntry entry;
        entry.group = file.group;
        entry.id = file.id;
        entry.url = file.url;
        entry.hash = file.hash;
        entry.sha256 = file.sha256;
        entry.blocks = file.blocks;
        entry.mirrors = file.mirrors;
        record->GetEntries().push_back(entry);
    }
    return record;
}

std::shared_ptr<ResumerInfo> ResumeLoader::Check(const ResumerInfo& fresh) const {
    if (!wxFileName::FileExists(path) || !wxFileName::IsFileWritable(path))
        throw std::runtime_error("file not found");

    std::shared_ptr<ResumerInfo> loaded = ResumeFile::ReadResumeFile(path);

    // With equal counts and distinct urls, finding each expected url below also proves that the
    // record has no surplus entry.
    if (loaded->GetEntries().size() != fresh.GetEntries().size())
        throw std::runtime_error("inconsistent information");
    for (const ResumeEntry& expected : fresh.GetEntries()) {
        ResumeEntry* found = loaded->FindByUrl(expected.url);
        if (!found || found->hash.CmpNoCase(expected.hash) != 0) throw std::runtime_error("inconsistent information");
        // The record does not keep these.
        found->sha256 = expected.sha256;
        found->blocks = expected.blocks;
        found->mirrors = expected.mirrors;
    }

    const wxString folder = loaded->GetDownloadDir();
    if (folder.empty() || !wxFileName::DirExists(folder) || !wxFileName::IsDirWritable(folder))
        throw std::runtime_error("invalid resume file");
    for (ResumeEntry& entry : loaded->GetEntries()) {
        wxFileName local(folder, ResumerInfo::FileNameOfUrl(entry.url));
        if (local.FileExists()) {
            // Longer is what a crash leaves: bytes written after the record
            // was last saved, never counted; the download cuts them off.
            // Shorter is a file that is not the recorded one.
            if (static_cast<int64_t>(local.GetSize().GetValue()) < entry.downloadedSize)
                throw std::runtime_error("invalid resume file");
        } else {
            // A missing file restarts from byte 0 without rejecting the progress of the others.
            entry.downloadedSize = 0;
        }
    }
    return loaded;
}

std::shared_ptr<ResumerInfo> ResumeLoader::Load() {
    // Reset here so that a repeated Load cannot keep the success of an earlier one.
    success = false;
    std::shared_ptr<ResumerInfo> fresh = MakeFresh();
    try {
        std::shared_ptr<ResumerInfo> loaded = Check(*fresh);
        success = true;
        return loaded;
    } catch (const std::runtime_error& error) {
        AppServices::GetLogger()->DebugLog(wxString("Check resume : ") + wxString::FromUTF8(error.what()));
    }
    return fresh;
}
