/*
 * Unpacks zip archives, whole or split into numbered volumes, into the folders they lie in, and
 * deletes them when the whole run came out clean. The thread body first settles which archives to
 * read, adds up their sizes and compares them with the free disk space. Then it walks each
 * archive's directory in slices and hands every slice to a pool of workers, which report back
 * through the slice's shared state; the body turns that into progress figures and posts. Results
 * climb from entry to slice to archive, and deletions wait until the result of every archive is
 * known.
 */
#include "download/uncompress_thread.h"

#include "core/app_services.h"
#include "core/stop_error.h"
#include "download/entry_extractor.h"
#include "download/extraction_plan.h"
#include "download/run_events.h"
#include "download/uncompress_slice_run.h"
#include "download/time_checker.h"
#include "download/zip_archive.h"
#include "log/logger.h"
#include "platform/file_replacer.h"

#include <wx/event.h>
#include <wx/filename.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <fstream>
#include <functional>
#include <sstream>
#include <mutex>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <system_error>
#include <thread>
#include <unistd.h>

const char* const UncompressThread::kFailureKey = "E_UNCOMPRESS";
const char* const UncompressThread::kNoRoomKey = "E_NO_ROOM_EXTRACT";

// Runs the sizing part of an extraction on an object that is never started and has no window. The
// needs are gathered per file system, then added up over all of them.
uint64_t UncompressThread::SpaceNeeded(const std::vector<wxString>& archives) {
    UncompressThread probe(archives, nullptr, wxString());
    std::map<uint64_t, SpaceNeed> needs;
    for (const Archive& archive : probe.PlanArchives()) {
        // An archive whose first volume is missing adds nothing, and skipping it here avoids an
        // attempt to open it.
        struct stat info;
        if (archive.volumes.empty() || ::stat(archive.volumes.front().c_str(), &info) != 0) continue;
        probe.GetArchiveSize(archive, needs, true);
    }
    uint64_t bytes = 0;
    for (const auto& entry : needs) bytes += entry.second.bytes;
    return bytes;
}

// Example: an entry of 100 bytes over an existing file of 30 needs 70 more; over an existing file
// of 150 it needs 0, since the unsigned difference must not wrap around.
uint64_t UncompressThread::NewBytes(const std::string& folder, const std::string& name, uint64_t size) {
    if (EntryExtractor::IsUnsafeName(name)) return 0;
    // A file from an earlier attempt is replaced: its space comes back.
    std::string relative = name;
    // Entry names may use backslashes as separators; with slashes the lookup below reaches files
    // in subfolders.
    std::replace(relative.begin(), relative.end(), '\\', '/');
    struct stat existing;
    uint64_t reused = 0;
    // lstat does not follow a symbolic link, so the size of a link's target is never counted as
    // space that comes back. Only a regular file counts.
    if (::lstat((folder + "/" + relative).c_str(), &existing) == 0 && S_ISREG(existing.st_mode))
        reused = static_cast<uint64_t>(existing.st_size);
    return size > reused ? size - reused : 0;
}


namespace {

// Only for the count set by tests, which may ask for more than the cores.
constexpr long kMaxTestWorkers = 64;
// Entries planned and extracted at a time: bounds the plan's memory on an
// archive of millions of entries.
constexpr size_t kPlanSlice = 16384;
// How often the body looks for a stop and posts progress while workers run.
constexpr auto kWatchInterval = std::chrono::milliseconds(10);
// How often a paused worker looks whether it may go on.
constexpr auto kPausePoll = std::chrono::milliseconds(5);


// The path in the file system's own encoding, as stat, unlink and the comparisons of paths need
// it. The buffer has to live until the string has copied its bytes.
std::string FileBytes(const wxString& path) {
    wxCharBuffer bytes = path.fn_str();
    return std::string(bytes.data(), bytes.length());
}

}  // namespace

// For names shown in logs and messages. Bytes that are not valid UTF-8 convert to an empty text,
// so they are then taken one character per byte, which keeps the name visible.
wxString UncompressThread::NameText(const std::string& name) {
    wxString text(name.c_str(), wxConvUTF8);
    if (text.empty() && !name.empty()) text = wxString::From8BitData(name.c_str(), name.size());
    return text;
}

// "/games/a.zip" gives "/games", "/a.zip" gives "/" and a bare "a.zip" gives ".", so the result is
// never empty and can go straight to stat or statvfs.
std::string UncompressThread::FolderOf(const std::string& path) {
    const size_t slash = path.rfind('/');
    if (slash == std::string::npos) return ".";
    return slash == 0 ? std::string("/") : path.substr(0, slash);
}

void UncompressThread::TestStopPoint(const char* point) {
    static const char* const wanted = std::getenv("BRAMBLETON_TEST_STOP_AT");
    static std::atomic<bool> fired{false};
    // Several workers can reach a point together; the exchange lets just one of them raise the
    // signal, and only once in the life of the process.
    if (wanted && std::strcmp(wanted, point) == 0 && !fired.exchange(true)) ::raise(SIGSTOP);
}


// Example with 8 cores: wanted 12 gives 12 and wanted 100 gives 64, while the variable set to 12
// gives 8. A variable that is unset, not a number, zero or negative gives 8.
size_t UncompressThread::WorkerCount(int wanted) {
    if (wanted > 0) return static_cast<size_t>(std::min(static_cast<long>(wanted), kMaxTestWorkers));
    // More threads than cores only take turns.
    const long cores = std::max(1L, static_cast<long>(std::thread::hardware_concurrency()));
    long count = 0;
    const char* text = std::getenv("BRAMBLETON_EXTRACT_WORKERS");
    if (text && *text) count = std::strtol(text, nullptr, 10);
    if (count <= 0) count = cores;
    return static_cast<size_t>(std::clamp(count, 1L, cores));
}

UncompressThread::UncompressThread(const std::vector<wxString>& archives_, wxEvtHandler* window_,
                                   const wxString& startText_, int workers_)
    : archives(archives_),
      window(window_),
      startText(startText_),
      wantedWorkers(workers_),
      throttle(std::make_shared<TimeChecker>(200)){}

// The body uses the members of this class, so it has to end here, before they are destroyed; the
// base class's destructor would run too late for that.
UncompressThread::~UncompressThread() { StopAndJoin(); }

void UncompressThread::Post(const RunNotification& notification) { RunEvents::Post(window, notification); }

// Posts the last notification of a run that was not stopped. A shortage found by HasRoom selects
// the other key; in other failures the detail stays empty.
void UncompressThread::Finish(bool failed) {
    if (failed)
        Post(ExtractionFailed{figures, noRoom ? kNoRoomKey : kFailureKey, noRoomDetail});
    else
        Post(ExtractionDone{figures, startText});
}

void UncompressThread::Entry() {
    if (gate) return StreamEntry();
    Post(ExtractionStarted{figures, startText});
    Logger* logger = AppServices::GetLogger();
    try {
        const std::vector<Archive> plan = PlanArchives();
        // Has to be filled before the first worker starts: each worker hands this list to its
        // extractor, and it is not changed while they run.
        archiveFiles = IdentifyVolumes(plan);
        std::map<uint64_t, SpaceNeed> needs;
        uint64_t total = 0;
        // Besides returning the size, each call adds to the needs of the file system the archive
        // lies on, so two archives on one disk are checked against its free space together.
        for (const Archive& archive : plan) total += GetArchiveSize(archive, needs);
        figures.totalSize = total;
        // Nothing is written when it cannot all fit: a disk that fills up
        // half-way leaves a half-installed game.
        if (!HasRoom(needs)) {
            Finish(true);
            return;
        }

        std::vector<Outcome> outcomes;
        outcomes.reserve(plan.size());
        // A damaged or failed archive does not end the loop; the others are still extracted. A
        // stop leaves it by an exception, before any of the deletions below.
        for (const Archive& archive : plan) outcomes.push_back(ExtractArchive(archive));
        const bool failed =
            std::any_of(outcomes.begin(), outcomes.end(), [](Outcome o) { return o != Outcome::Clean; });
        TestStopPoint("extracted");
        // Deleting waits until all archives are through, because one failure keeps even the clean
        // ones. Example: with the outcomes Clean, Damaged and Kept, only the second archive is
        // deleted.
        for (size_t i = 0; i < plan.size(); ++i) {
            if (outcomes[i] == Outcome::Damaged) {
                logger->ErrorLog("Damaged compressed file deleted, the next start downloads it again : " +
                                 plan[i].path);
                RemoveVolumes(plan[i], false);
            } else if (failed) {
                logger->ErrorLog("Compressed file kept for the next start : " + plan[i].path);
            } else {
                RemoveVolumes(plan[i], true);
            }
        }
        Finish(failed);
    } catch (const stop_error&) {
        Post(ExtractionStopped{figures, startText});
    } catch (const std::exception& e) {
        // Out of memory and the like: the window must still learn the end,
        // and it is no success.
        logger->ErrorLog(wxString("Unexpected failure on extracting : ") + e.what());
        Finish(true);
    }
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
    // The result is never empty, since callers take its first element without asking. A missing
    // first volume then shows up as a failure to open.
    if (volumes.empty()) volumes.push_back(FileBytes(path));
    return volumes;
}

// Example: for a.001, a.002, a.001 with both volumes on disk, the plan holds a.001 once. The
// second item is a later volume of the first, and the third repeats an item before it.
std::vector<UncompressThread::Archive> UncompressThread::PlanArchives() const {
    std::vector<Archive> found;
    for (const wxString& path : archives) found.push_back({path, FindVolumes(path), nullptr});
    // A later volume listed beside its first one is part of that archive;
    // the same archive listed twice is extracted once.
    auto covered = [&found](size_t self, const std::string& bytes) {
        for (size_t i = 0; i < found.size(); ++i) {
            const std::vector<std::string>& v = found[i].volumes;
            const auto at = std::find(v.begin(), v.end(), bytes);
            if (at == v.end()) continue;
            if (at != v.begin() && v.size() > 1) return true;
            // Only an earlier item covers a repeated one. Without the comparison of positions each
            // archive would find itself in the list and drop out.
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

// Two sums are made: the full sizes are returned for the progress total, and only the growth on
// disk goes into the needs. An entry of 100 bytes that replaces a file of 30 adds 100 to the first
// and 70 to the second.
uint64_t UncompressThread::GetArchiveSize(const Archive& archive, std::map<uint64_t, SpaceNeed>& needs, bool quiet) {
    Logger* logger = AppServices::GetLogger();
    // An archive that is only waiting for its deletion writes nothing, so it counts neither as
    // work nor as space.
    if (ExtractedBefore(archive, false)) return 0;
    ZipArchive zip;
    int error = 0;
    if (!zip.Open(archive.volumes, error)) {
        if (!quiet) logger->ErrorLog("Failed to open compressed file : " + archive.path);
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
        // Keyed by device, so that archives in different folders of one disk share a sum. The
        // folder is only used to ask for that disk's free space, so the last one entered serves
        // for all. The pointer stays valid because map elements do not move.
        need = &needs[static_cast<uint64_t>(folderInfo.st_dev)];
        need->folder = base;
    }
    uint64_t total = 0;
    for (ZPOS64_T i = 0; i < global.number_entry; ++i) {
        ZipArchive::Entry entry;
        if (!zip.ReadCurrentEntry(entry)) {
            logger->ErrorLog("Fail to get compressed file information for calculating size : " + archive.path);
            // What was added up so far still counts; the extraction meets the unreadable entry
            // again and decides the archive's outcome.
            break;
        }
        const uint64_t size = entry.info.uncompressed_size;
        total += size;
        if (need) need->bytes += NewBytes(base, entry.name, size);
        // Moving on from the last entry returns an error in minizip, so the step is made only when
        // another entry is due.
        if (i + 1 < global.number_entry && unzGoToNextFile(zip.Handle()) != UNZ_OK) break;
    }
    return total;
}

// Goes through the file systems one by one and ends at the first that is short. One that cannot be
// queried is passed over, so a failing statvfs does not block the extraction.
bool UncompressThread::HasRoom(const std::map<uint64_t, SpaceNeed>& needs, uint64_t freed) {
    for (const auto& [device, need] : needs) {
        struct statvfs info;
        if (need.bytes == 0 || ::statvfs(need.folder.c_str(), &info) != 0) continue;
        // f_bavail counts the blocks open to ordinary users, in units of f_frsize; f_bfree would
        // include blocks reserved for root.
        const uint64_t free = static_cast<uint64_t>(info.f_bavail) * static_cast<uint64_t>(info.f_frsize);
        // An exact fit is refused too: 1000 bytes needed with 1000 free and nothing freed is a
        // shortage, 999 needed is not.
        if (need.bytes >= free + freed) {
            AppServices::GetLogger()->ErrorLog(wxString::Format(
                "Not enough free disk space to extract : %llu bytes needed, %llu bytes free in %s",
                static_cast<unsigned long long>(need.bytes), static_cast<unsigned long long>(free),
                NameText(need.folder)));
            // The folder comes last because it may hold blanks itself; the two numbers before it
            // can still be told apart.
            noRoomDetail = wxString::Format("%llu %llu ", static_cast<unsigned long long>(need.bytes),
                                            static_cast<unsigned long long>(free)) +
                           NameText(need.folder);
            noRoom = true;
            return false;
        }
    }
    return true;
}

// Reads the directory slice by slice and runs the pool on each, so a slice is finished before the
// next is planned. An archive of 40000 entries gives slices of 16384, 16384 and 7232, starting at
// entries 0, 16384 and 32768. An archive without entries is Clean.
UncompressThread::Outcome UncompressThread::ExtractArchive(const Archive& archive) {
    Logger* logger = AppServices::GetLogger();
    // Has to come before opening: volumes may already be gone, and the remaining ones would look
    // like a damaged archive.
    if (ExtractedBefore(archive, true)) return Outcome::Clean;
    // The body walks the directory through this handle; every worker reads
    // the entries through its own.
    ZipArchive zip;
    int error = 0;
    if (!zip.Open(archive.volumes, error)) {
        // Volumes that cannot be read are not known to be damaged, nor is
        // an archive in a form that is not supported.
        const std::string reason =
            error ? std::strerror(error) : zip.Unsupported().empty() ? "not a zip file" : zip.Unsupported();
        logger->ErrorLog("Fail to open compressed file for extract : " + archive.path + " : " +
                         wxString::FromUTF8(reason));
        return error || !zip.Unsupported().empty() ? Outcome::Kept : Outcome::Damaged;
    }
    unz_global_info64 global;
    if (unzGetGlobalInfo64(zip.Handle(), &global) != UNZ_OK) {
        logger->ErrorLog("Fail to get compressed file information for extract : " + archive.path);
        return Outcome::Damaged;
    }

    bool damaged = false;
    bool failed = false;
    bool broken = false;  // the directory cannot be walked any further
    for (ZPOS64_T i = 0; i < global.number_entry && !broken;) {
        ExtractionPlan plan;
        const ZPOS64_T first = i;
        size_t bigStored = 0;
        for (; i < global.number_entry && plan.EntryCount() < kPlanSlice; ++i) {
            ThrowIfStopRequested();
            ZipArchive::Entry entry;
            unz64_file_pos position;
            if (!zip.ReadCurrentEntry(entry) || unzGetFilePos64(zip.Handle(), &position) != UNZ_OK) {
                logger->ErrorLog(wxString::Format(
                    "Fail to get compressed file information for extract : %s : entry %llu of %llu", archive.path,
                    static_cast<unsigned long long>(i + 1), static_cast<unsigned long long>(global.number_entry)));
                broken = true;
                break;
            }
            // The saved position lets a worker's own handle jump straight to the entry instead of
            // walking the directory up to it.
            plan.Add(entry.name, entry.info.uncompressed_size, position);
            if (entry.info.compression_method == 0 && entry.info.uncompressed_size >= EntryExtractor::kPiecedSize)
                ++bigStored;
            if (i + 1 < global.number_entry && unzGoToNextFile(zip.Handle()) != UNZ_OK) {
                logger->ErrorLog(wxString::Format(
                    "Fail to get next compressed file resource : %s : entry %llu of %llu", archive.path,
                    static_cast<unsigned long long>(i + 2), static_cast<unsigned long long>(global.number_entry)));
                broken = true;
                break;
            }
        }
        // The entries read before a break in the directory still come out.
        plan.Close();
        // The run only refers to the plan, so the plan has to outlive it; both last for this turn
        // of the loop.
        SliceRun run(plan, first, global.number_entry);
        run.bigStored = bigStored;
        RunSlice(archive, run);
        damaged = damaged || run.damaged;
        failed = failed || run.failed;
    }
    // Damage outweighs a failed write: an archive with both has to be fetched again, since
    // extracting the same bytes once more could not succeed.
    if (damaged || broken) return Outcome::Damaged;
    return failed ? Outcome::Kept : Outcome::Clean;
}

// Starts the workers, watches them until all have ended, and only then raises a stop or a worker's
// failure. Waiting for the join matters because the workers hold references to the run and the
// archive, which belong to the callers.
void UncompressThread::RunSlice(const Archive& archive, SliceRun& run) {
    // More workers than jobs would find nothing to do. A plan without jobs returns at once and is
    // not a failure.
    const size_t workers = std::min(WorkerCount(wantedWorkers), run.plan.JobCount());
    if (workers == 0) return;
    // Starts at 0 for each slice, as the run's own count of written bytes does.
    uint64_t counted = 0;
    bool stopAsked = false;
    {
        // Declared before the joiner, so it is destroyed after it: destroying a thread that was
        // not joined would terminate the process.
        std::vector<std::thread> pool;
        // Every worker is told to stop and joined on every way out.
        struct Joiner {
            std::vector<std::thread>& pool;
            std::atomic<bool>& stop;
            ~Joiner() {
                stop = true;
                for (std::thread& t : pool) t.join();
            }
        } joiner{pool, run.stop};
        for (size_t w = 0; w < workers; ++w) {
            try {
                pool.emplace_back([this, &archive, &run] {
                    try {
                        Work(archive, run);
                    } catch (const stop_error&) {
                    } catch (...) {
                        // An exception leaving a thread's function would end the process, so it is
                        // kept for the body to rethrow. Only the first is kept; the stop flag
                        // makes the other workers end as well.
                        std::lock_guard<std::mutex> guard(run.mutex);
                        if (!run.error) run.error = std::current_exception();
                        run.stop = true;
                    }
                    // Reached after a normal end, a stop and a failure alike. A worker that ended
                    // without being counted would leave the body waiting for ever.
                    std::lock_guard<std::mutex> guard(run.mutex);
                    ++run.ended;
                    run.wake.notify_one();
                });
            } catch (const std::system_error&) {
                // Fewer threads than wanted still do all the jobs.
                if (pool.empty()) throw;
                break;
            }
        }
        std::unique_lock<std::mutex> held(run.mutex);
        while (run.ended < pool.size()) {
            run.wake.wait_for(held, kWatchInterval);
            // Released while posting and while parked in a pause, so that a worker that ends can
            // take the mutex and count itself.
            held.unlock();
            ReportWritten(run.written, counted);
            // Parks here while the thread is paused; so do the workers, in
            // CheckStop.
            if (!stopAsked && TestDestroy()) {
                stopAsked = true;
                run.stop = true;
            }
            held.lock();
        }
    }
    // Picks up the bytes written after the last look of the loop; with the workers joined, the
    // number is final.
    ReportWritten(run.written, counted);
    // A stop goes before a worker's failure: the caller then reports the run as stopped, even if
    // both happened.
    if (stopAsked) throw stop_error();
    if (run.error) std::rethrow_exception(run.error);
    // Jobs that no worker could take (none could open the archive).
    if (run.nextJob < run.plan.JobCount()) run.failed = true;
}

void UncompressThread::Work(const Archive& archive, SliceRun& run) {
    Logger* logger = AppServices::GetLogger();
    // minizip handles are not thread-safe: each worker has its own.
    ZipArchive zip;
    int error = 0;
    if (!(archive.tail ? zip.Open(archive.volumes, archive.tail, error) : zip.Open(archive.volumes, error))) {
        // The jobs are left to the other workers.
        logger->ErrorLog("Fail to open compressed file for extract : " + archive.path + " : " +
                         wxString::FromUTF8(error ? std::strerror(error) : "not a zip file"));
        return;
    }
    // The extractor calls back into the run: the first function adds up written bytes for the body
    // to report, the second lets a stop or a pause take effect in the middle of an entry. The
    // stop_error it raises leaves this method and ends in the thread's function in RunSlice.
    EntryExtractor extractor(
        FolderOf(archive.volumes.front()),
        [&run](uint64_t bytes) {
            run.written += bytes;
            TestStopPoint("written");
        },
        [this, &run]() { CheckStop(run); });
    // The archives lie in the folder that is written to, so an entry could bear the name of a
    // volume still being read.
    extractor.Protect(archiveFiles);
    extractor.SetPieces(EntryExtractor::PiecesFor(WorkerCount(wantedWorkers), run.bigStored));
    // The atomic increment gives each job to one worker only. Each worker's last try goes past the
    // end: 3 jobs and 2 workers leave nextJob at 5. RunSlice relies on this, as a value below the
    // job count there means that jobs were left over.
    for (size_t job = run.nextJob++; job < run.plan.JobCount(); job = run.nextJob++) {
        for (size_t i : run.plan.JobEntries(job)) {
            CheckStop(run);
            // The place in the plan turned into the place in the archive: entry 5 of a slice
            // starting at 16384 is 16389, logged as 16390 because messages count from 1.
            const size_t number = run.numbers ? (*run.numbers)[i] : static_cast<size_t>(run.first + i);
            ZipArchive::Entry entry;
            if (unzGoToFilePos64(zip.Handle(), &run.plan.Position(i)) != UNZ_OK || !zip.ReadCurrentEntry(entry)) {
                // It was read a moment ago: the volumes cannot be read now,
                // which does not make them damaged.
                logger->ErrorLog(wxString::Format(
                    "Fail to get compressed file information for extract : %s : entry %llu of %llu", archive.path,
                    static_cast<unsigned long long>(number) + 1, static_cast<unsigned long long>(run.count)));
                run.failed = true;
                continue;
            }
            // A bad entry only sets its flag, and the job goes on with the next one, so as much as
            // possible comes out.
            switch (extractor.Extract(zip, entry)) {
                case EntryExtractor::Result::Damaged: run.damaged = true; break;
                case EntryExtractor::Result::Failed: run.failed = true; break;
                case EntryExtractor::Result::Extracted:
                case EntryExtractor::Result::Skipped:
                    // Called on the worker's thread, so calls from several workers can overlap.
                    // Damaged and failed entries are not reported.
                    if (run.done) run.done(number);
                    break;
            }
        }
    }
}

void UncompressThread::CheckStop(const SliceRun& run) const {
    while (!run.stop && IsPaused()) std::this_thread::sleep_for(kPausePoll);
    // Asked after the pause loop, which a stop also ends, so a paused worker does not have to be
    // resumed before it can stop.
    if (run.stop) throw stop_error();
}

// The first number is a running total, the second the part of it already in the figures: totals of
// 500 and then 800 add 500 and then 300.
void UncompressThread::ReportWritten(uint64_t written, uint64_t& counted) {
    if (written > counted) {
        figures.totalDone += written - counted;
        counted = written;
        unposted = true;
    }
    // Also called when nothing new was written, so that progress held back by the throttle earlier
    // still goes out.
    PostUnposted();
}

void UncompressThread::PostUnposted() {
    if (unposted && throttle->IsElapsed()) {
        // Cleared only when a notification is really posted; otherwise the flag stays set for the
        // next call.
        unposted = false;
        Post(ExtractionProgress{figures, startText});
    }
}

// Device and inode identify a file whatever path leads to it, which a comparison of names could
// not do. A volume that cannot be queried is left out.
std::vector<EntryExtractor::FileId> UncompressThread::IdentifyVolumes(const std::vector<Archive>& plan) {
    std::vector<EntryExtractor::FileId> files;
    for (const Archive& archive : plan) {
        for (const std::string& volume : archive.volumes) {
            struct stat info;
            if (::stat(volume.c_str(), &info) == 0)
                files.push_back({static_cast<uint64_t>(info.st_dev), static_cast<uint64_t>(info.st_ino)});
        }
    }
    return files;
}

std::string UncompressThread::ExtractedRecord(const Archive& archive) { return archive.volumes.front() + ".extracted"; }

namespace {

// One line of the record of a clean extraction: what identifies a volume
// as the one that was extracted.
std::string VolumeLine(const std::string& path, const struct stat& info) {
    // A volume of 1000 bytes changed at second 12 and 5 nanoseconds gives "12.5 1000
    // /games/a.zip.001". The line is only compared as a whole, so its form must be the same for
    // writing and checking.
    return std::to_string(static_cast<long long>(info.st_mtim.tv_sec)) + "." +
           std::to_string(static_cast<long long>(info.st_mtim.tv_nsec)) + " " +
           std::to_string(static_cast<long long>(info.st_size)) + " " + path;
}

}  // namespace

// Missing volumes are skipped, so the answer is also true when all are gone and only the record is
// left, as after a kill just before its removal. Without a record the answer is false.
bool UncompressThread::ExtractedBefore(const Archive& archive, bool announce) {
    const std::string record = ExtractedRecord(archive);
    std::ifstream in(record, std::ios::binary);
    if (!in) return false;
    std::vector<std::string> lines;
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    // Every volume still there must be one of those extracted, unchanged;
    // anything else (a volume downloaded again, a new package) means the
    // record is stale and the archive is extracted as usual.
    for (const std::string& volume : archive.volumes) {
        struct stat info;
        if (::stat(volume.c_str(), &info) != 0) continue;
        if (std::find(lines.begin(), lines.end(), VolumeLine(volume, info)) == lines.end()) {
            in.close();
            ::unlink(record.c_str());
            return false;
        }
    }
    if (announce)
        AppServices::GetLogger()->WarnLog("Compressed file was extracted before, deleting what is left of it : " +
                                           archive.path);
    return true;
}

// The order is record, volumes, record removed, so at each moment a clean archive is either whole
// or covered by its record. A damaged one gets no record, or the next start would take it for
// extracted.
void UncompressThread::RemoveVolumes(const Archive& archive, bool extracted) {
    // A clean extraction is recorded before the first volume goes: a kill
    // half-way leaves some of the volumes, which the next start deletes on
    // the strength of the record instead of calling them damaged.
    std::string record;
    if (extracted) {
        std::string lines;
        for (const std::string& volume : archive.volumes) {
            struct stat info;
            if (::stat(volume.c_str(), &info) == 0) lines += VolumeLine(volume, info) + "\n";
        }
        // A record that cannot be written is logged, and the volumes are deleted all the same;
        // only the protection against a kill half-way is lost.
        const wxString failure =
            FileReplacer::Replace(NameText(ExtractedRecord(archive)), lines.data(), lines.size(), 0644);
        if (failure.empty())
            record = ExtractedRecord(archive);
        else
            AppServices::GetLogger()->ErrorLog("Fail to record the extraction of " + archive.path + " : " + failure);
    }
    // The last volume first: a kill half-way leaves volumes 1..k, which the
    // next start completes by downloading the rest.
    for (auto volume = archive.volumes.rbegin(); volume != archive.volumes.rend(); ++volume) {
        // A volume that is already gone is no error: an earlier run may have deleted it before it
        // was killed.
        if (::unlink(volume->c_str()) != 0 && errno != ENOENT)
            AppServices::GetLogger()->ErrorLog("Fail to delete compressed file : " + NameText(*volume));
        TestStopPoint("volume-removed");
    }
    // Goes last, since it vouches for the volumes that are left. The name is empty when no record
    // was written in this call.
    if (!record.empty() && ::unlink(record.c_str()) != 0 && errno != ENOENT)
        AppServices::GetLogger()->ErrorLog("Fail to delete compressed file : " + NameText(record));
}
