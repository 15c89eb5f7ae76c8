#include "download/uncompress_thread.h"

#include "config/multi_lang.h"
#include "core/app_services.h"
#include "core/stop_error.h"
#include "download/entry_extractor.h"
#include "download/status.h"
#include "download/thread_events.h"
#include "download/time_checker.h"
#include "download/zip_archive.h"
#include "log/logger.h"

#include <wx/event.h>
#include <wx/filename.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

const char* const UncompressThread::kFailureKey = "E_UNCOMPRESS";

namespace {

std::string FileBytes(const wxString& path) {
    wxCharBuffer bytes = path.fn_str();
    return std::string(bytes.data(), bytes.length());
}

wxString NameText(const std::string& name) {
    wxString text(name.c_str(), wxConvUTF8);
    if (text.empty() && !name.empty()) text = wxString::From8BitData(name.c_str(), name.size());
    return text;
}

std::string FolderOf(const std::string& path) {
    const size_t slash = path.rfind('/');
    if (slash == std::string::npos) return ".";
    return slash == 0 ? std::string("/") : path.substr(0, slash);
}

// For tests that kill the process at a given moment: a process started
// with BRAMBLETON_TEST_STOP_AT=<point> stops itself (SIGSTOP) the first
// time it reaches that point. Inert without the variable.
void TestStopPoint(const char* point) {
    static const char* const wanted = std::getenv("BRAMBLETON_TEST_STOP_AT");
    static std::atomic<bool> fired{false};
    if (wanted && std::strcmp(wanted, point) == 0 && !fired.exchange(true)) ::raise(SIGSTOP);
}

}  // namespace

UncompressThread::UncompressThread(const std::vector<wxString>& archives_, wxEvtHandler* window_,
                                   UncompressThread** threadRef_, wxCriticalSection* lock_)
    : threadRef(threadRef_),
      archives(archives_),
      window(window_),
      lock(lock_),
      throttle(std::make_shared<TimeChecker>(200)),
      status(std::make_shared<Status>()) {}

UncompressThread::~UncompressThread() {
    wxCriticalSectionLocker locker(*lock);
    *threadRef = nullptr;
}

void UncompressThread::Post(int eventId) {
    auto* event = new wxThreadEvent(wxEVT_THREAD, eventId);
    event->SetPayload(*status);
    wxQueueEvent(window, event);
}

void UncompressThread::Finish(bool failed) {
    if (failed) {
        status->SetCode(Status::kUncompressFailed);
        status->SetMessage(kFailureKey);
    } else {
        status->SetCode(28);
    }
    Post(ThreadEvents::UncompressCompleteId());
}

wxThread::ExitCode UncompressThread::Entry() {
    status->SetMessage(AppServices::GetMultiLang()->GetText("S_UNCOMPRESSING"));
    status->SetCode(25);
    Post(ThreadEvents::UncompressStatusId());
    Logger* logger = AppServices::GetLogger();
    try {
        const std::vector<Archive> plan = PlanArchives();
        std::map<uint64_t, SpaceNeed> needs;
        uint64_t total = 0;
        for (const Archive& archive : plan) total += GetArchiveSize(archive, needs);
        status->SetTotalSize(total);
        // Nothing is written when it cannot all fit: a disk that fills up
        // half-way leaves a half-installed game.
        if (!HasRoom(needs)) {
            Finish(true);
            return nullptr;
        }

        std::vector<Outcome> outcomes;
        for (const Archive& archive : plan) outcomes.push_back(ExtractArchive(archive));
        const bool failed =
            std::any_of(outcomes.begin(), outcomes.end(), [](Outcome o) { return o != Outcome::Clean; });
        TestStopPoint("extracted");
        for (size_t i = 0; i < plan.size(); ++i) {
            if (outcomes[i] == Outcome::Damaged) {
                logger->ErrorLog("Damaged compressed file deleted, the next start downloads it again : " +
                                 plan[i].path);
                RemoveVolumes(plan[i]);
            } else if (failed) {
                logger->ErrorLog("Compressed file kept for the next start : " + plan[i].path);
            } else {
                RemoveVolumes(plan[i]);
            }
        }
        Finish(failed);
    } catch (const stop_error&) {
        status->SetCode(27);
        Post(ThreadEvents::UncompressStoppedId());
    } catch (const std::exception& e) {
        // Out of memory and the like: the window must still learn the end,
        // and it is no success.
        logger->ErrorLog(wxString("Unexpected failure on extracting : ") + e.what());
        Finish(true);
    }
    return nullptr;
}

std::vector<std::string> UncompressThread::FindVolumes(const wxString& path) {
    if (!wxFileName(path).GetExt().IsSameAs("001", false)) return {FileBytes(path)};
    const wxString stem = path.BeforeLast('.');
    std::vector<std::string> volumes;
    for (int k = 1;; ++k) {
        std::string volume = FileBytes(stem + wxString::Format(".%03d", k));
        struct stat info;
        if (::stat(volume.c_str(), &info) != 0) break;
        volumes.push_back(volume);
    }
    if (volumes.empty()) volumes.push_back(FileBytes(path));
    return volumes;
}

std::vector<UncompressThread::Archive> UncompressThread::PlanArchives() const {
    std::vector<Archive> found;
    for (const wxString& path : archives) found.push_back({path, FindVolumes(path)});
    // A later volume listed beside its first one is part of that archive;
    // the same archive listed twice is extracted once.
    auto covered = [&found](size_t self, const std::string& bytes) {
        for (size_t i = 0; i < found.size(); ++i) {
            const std::vector<std::string>& v = found[i].volumes;
            const auto at = std::find(v.begin(), v.end(), bytes);
            if (at == v.end()) continue;
            if (at != v.begin() && v.size() > 1) return true;
            if (at == v.begin() && i < self) return true;
        }
        return false;
    };
    std::vector<Archive> plan;
    for (size_t i = 0; i < found.size(); ++i) {
        if (!covered(i, FileBytes(found[i].path))) plan.push_back(found[i]);
    }
    return plan;
}

uint64_t UncompressThread::GetArchiveSize(const Archive& archive, std::map<uint64_t, SpaceNeed>& needs) {
    Logger* logger = AppServices::GetLogger();
    ZipArchive zip;
    int error = 0;
    if (!zip.Open(archive.volumes, error)) {
        logger->ErrorLog("Failed to open compressed file : " + archive.path);
        return 0;
    }
    unz_global_info64 global;
    if (unzGetGlobalInfo64(zip.Handle(), &global) != UNZ_OK) {
        logger->ErrorLog("Fail to get compressed file information : " + archive.path);
        return 0;
    }
    const std::string base = FolderOf(archive.volumes.front());
    struct stat folderInfo;
    SpaceNeed* need = nullptr;
    if (::stat(base.c_str(), &folderInfo) == 0) {
        need = &needs[static_cast<uint64_t>(folderInfo.st_dev)];
        need->folder = base;
    }
    uint64_t total = 0;
    for (ZPOS64_T i = 0; i < global.number_entry; ++i) {
        ZipArchive::Entry entry;
        if (!zip.ReadCurrentEntry(entry)) {
            logger->ErrorLog("Fail to get compressed file information for calculating size : " + archive.path);
            break;
        }
        const uint64_t size = entry.info.uncompressed_size;
        total += size;
        if (need && !EntryExtractor::IsUnsafeName(entry.name)) {
            // A file from an earlier attempt is replaced: its space comes back.
            std::string relative = entry.name;
            std::replace(relative.begin(), relative.end(), '\\', '/');
            struct stat existing;
            uint64_t reused = 0;
            if (::lstat((base + "/" + relative).c_str(), &existing) == 0 && S_ISREG(existing.st_mode))
                reused = static_cast<uint64_t>(existing.st_size);
            need->bytes += size > reused ? size - reused : 0;
        }
        if (i + 1 < global.number_entry && unzGoToNextFile(zip.Handle()) != UNZ_OK) break;
    }
    return total;
}

bool UncompressThread::HasRoom(const std::map<uint64_t, SpaceNeed>& needs) {
    for (const auto& [device, need] : needs) {
        struct statvfs info;
        if (need.bytes == 0 || ::statvfs(need.folder.c_str(), &info) != 0) continue;
        const uint64_t free = static_cast<uint64_t>(info.f_bavail) * static_cast<uint64_t>(info.f_frsize);
        if (need.bytes >= free) {
            AppServices::GetLogger()->ErrorLog(wxString::Format(
                "Not enough free disk space to extract : %llu bytes needed, %llu bytes free in %s",
                static_cast<unsigned long long>(need.bytes), static_cast<unsigned long long>(free),
                NameText(need.folder)));
            return false;
        }
    }
    return true;
}

void UncompressThread::OnWritten(uint64_t bytes) {
    status->SetCode(26);
    status->AddTotalDone(bytes);
    if (throttle->IsElapsed()) Post(ThreadEvents::UncompressStatusId());
    TestStopPoint("written");
}

UncompressThread::Outcome UncompressThread::ExtractArchive(const Archive& archive) {
    Logger* logger = AppServices::GetLogger();
    ZipArchive zip;
    int error = 0;
    if (!zip.Open(archive.volumes, error)) {
        // Volumes that cannot be read are not known to be damaged.
        logger->ErrorLog("Fail to open compressed file for extract : " + archive.path + " : " +
                         wxString::FromUTF8(error ? std::strerror(error) : "not a zip file"));
        return error ? Outcome::Kept : Outcome::Damaged;
    }
    unz_global_info64 global;
    if (unzGetGlobalInfo64(zip.Handle(), &global) != UNZ_OK) {
        logger->ErrorLog("Fail to get compressed file information for extract : " + archive.path);
        return Outcome::Damaged;
    }

    EntryExtractor extractor(
        FolderOf(archive.volumes.front()), [this](uint64_t bytes) { OnWritten(bytes); },
        [this]() { ThrowIfStopRequested(); });
    bool damaged = false;
    bool failed = false;
    for (ZPOS64_T i = 0; i < global.number_entry; ++i) {
        ThrowIfStopRequested();
        ZipArchive::Entry entry;
        if (!zip.ReadCurrentEntry(entry)) {
            // The directory cannot be walked any further.
            logger->ErrorLog(wxString::Format("Fail to get compressed file information for extract : %s : entry %llu of %llu",
                                              archive.path, static_cast<unsigned long long>(i + 1),
                                              static_cast<unsigned long long>(global.number_entry)));
            return Outcome::Damaged;
        }
        switch (extractor.Extract(zip.Handle(), entry)) {
            case EntryExtractor::Result::Damaged: damaged = true; break;
            case EntryExtractor::Result::Failed: failed = true; break;
            case EntryExtractor::Result::Extracted:
            case EntryExtractor::Result::Skipped: break;
        }
        if (i + 1 < global.number_entry && unzGoToNextFile(zip.Handle()) != UNZ_OK) {
            logger->ErrorLog(wxString::Format("Fail to get next compressed file resource : %s : entry %llu of %llu",
                                              archive.path, static_cast<unsigned long long>(i + 2),
                                              static_cast<unsigned long long>(global.number_entry)));
            return Outcome::Damaged;
        }
    }
    if (damaged) return Outcome::Damaged;
    return failed ? Outcome::Kept : Outcome::Clean;
}

void UncompressThread::RemoveVolumes(const Archive& archive) {
    // The last volume first: a kill half-way leaves volumes 1..k, which the
    // next start completes by downloading the rest.
    for (auto volume = archive.volumes.rbegin(); volume != archive.volumes.rend(); ++volume) {
        if (::unlink(volume->c_str()) != 0 && errno != ENOENT)
            AppServices::GetLogger()->ErrorLog("Fail to delete compressed file : " + NameText(*volume));
        TestStopPoint("volume-removed");
    }
}
