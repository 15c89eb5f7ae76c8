#pragma once

#include "download/entry_extractor.h"
#include "download/run_notification.h"
#include "download/transfer_figures.h"
#include "download/thread.h"

#include <wx/string.h>

#include <atomic>
#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

class ConnectionShare;
class TimeChecker;
class VolumeGate;
struct ArchiveTail;
class wxEvtHandler;

// Extracts the downloaded archives, each into its own folder, and checks
// every entry it writes. A split archive (".001", ".002", ...) is read
// through its volumes as one stream, so nothing is joined on disk and a
// kill at any moment leaves the volumes as they were downloaded.
//
// Posts its notifications to the window (RunEvents): ExtractionStarted,
// ExtractionProgress (at most every 200 ms) while writing, then its last:
// ExtractionStopped, ExtractionDone (every entry written and checked) or
// ExtractionFailed (something failed).
//
// What stays on disk serves the next start: after a clean run every archive
// is deleted. After a failed run an archive whose bytes are damaged is
// deleted, so that the next start fetches it again, and every other archive
// is kept, so that the next start extracts it again without downloading.
// A stop keeps them all.
//
// The entries of an archive are written by a pool of workers (one per
// core), each reading through its own zip handle; a large stored entry is
// copied in ranges by several threads of the worker that took it; the pool
// lives inside this thread's body and is joined before each archive's end.
// The body itself walks the directory, hands out the jobs (ExtractionPlan),
// watches for a stop or a pause and posts the progress of all workers
// together, so what the window sees does not depend on the pool's size. A
// stop ends every worker within one chunk; the file each was writing is
// removed.
class UncompressThread : public Thread {
public:
    // startText: the label of the extraction's notifications (the "S_UNCOMPRESSING" text).
    // workers: threads per archive (see WorkerCount).
    UncompressThread(const std::vector<wxString>& archives, wxEvtHandler* window, const wxString& startText,
                     int workers = 0);
    ~UncompressThread() override;

    // The language key of the failure text that a code 29 event carries.
    static const char* const kFailureKey;
    // The key a code 29 event carries instead when the disk has no room for
    // what the archives hold: nothing was written. Its detail is the bytes
    // needed, the bytes free and the folder, separated by blanks
    // ("<needed> <free> <folder>").
    static const char* const kNoRoomKey;

    // The bytes that extracting these archives would still need on disk
    // (beyond files of theirs already there), from the directories of those
    // that are complete on disk now; one not there or not readable yet
    // counts 0, without a log line. Reads only the directories.
    static uint64_t SpaceNeeded(const std::vector<wxString>& archives);
    // What extracting an entry of `name` and `size` into `folder` adds on
    // disk: its size, less a file of that name from an earlier attempt,
    // which it replaces; 0 for a name that is left out.
    static uint64_t NewBytes(const std::string& folder, const std::string& name, uint64_t size);

    // Workers per archive: wanted when above 0 (tests, the options), else
    // the number in $BRAMBLETON_EXTRACT_WORKERS (at most one per core), else
    // one per core.
    static size_t WorkerCount(int wanted);

    // An archive extracted while it downloads: its volumes in order (one for
    // a plain archive), where each comes from and the size it will have.
    struct Source {
        std::vector<wxString> volumes;
        std::vector<wxString> urls;
        std::vector<uint64_t> sizes;
    };
    // Before the start: extract these instead of the archives given, each
    // entry as soon as the volumes holding it arrived through `gate`,
    // deleting each volume once nothing still to come needs it, with a
    // journal beside the first volume that a new start goes on from (see
    // ExtractionJournal). The archives' ends are read first from the
    // servers; where that fails, an archive is extracted once all of it
    // has arrived, as without a gate.
    void StreamFrom(std::vector<Source> sources, std::shared_ptr<VolumeGate> gate,
                    std::shared_ptr<ConnectionShare> share = nullptr);
    // The volumes of `source` that an earlier run extracted and deleted: the
    // download passes over them.
    static std::vector<size_t> UsedUpVolumes(const Source& source);
    // Before the download starts: tells `gate` of each archive's volumes,
    // held back until the extraction takes them, and of the volumes an
    // earlier run used up (UsedUpVolumes), arrived and needed no more.
    static void Admit(const std::vector<Source>& sources, const std::vector<wxString>& usedUp, VolumeGate& gate);
    // Any thread, before a stop: the stop also deletes what the extraction
    // beside the download wrote, this run and before, with its journals
    // (the person chose to delete the download).
    void DiscardOnStop() { discard = true; }

protected:
    void Entry() override;

private:
    // One archive: a plain file, or the volumes of a split one in order.
    struct Archive {
        wxString path;
        std::vector<std::string> volumes;
        // Set while later volumes may still be downloading.
        std::shared_ptr<const ArchiveTail> tail;
    };
    enum class Outcome {
        Clean,    // every entry written and checked
        Damaged,  // the archive's bytes are wrong
        Kept,     // something could not be written; the archive is fine
    };
    // What the workers of one plan share with the body.
    struct SliceRun;
    // Bytes still to be written on one file system.
    struct SpaceNeed {
        std::string folder;
        uint64_t bytes = 0;
    };

    void Post(const RunNotification& notification);
    void Finish(bool failed);
    std::vector<Archive> PlanArchives() const;
    // Volume 1, 2, ... of a first volume, while they exist; else the path.
    static std::vector<std::string> FindVolumes(const wxString& path);
    // Sum of the entries' uncompressed sizes; 0 when unreadable. Adds what
    // the entries will take beyond files already there to `needs`.
    // quiet: an archive that cannot be read is not logged.
    uint64_t GetArchiveSize(const Archive& archive, std::map<uint64_t, SpaceNeed>& needs, bool quiet = false);
    // False, with the shortage in noRoomDetail, when a file system has
    // no room for what is to be written on it.
    // freed: bytes the run gives back on the way (volumes it deletes).
    bool HasRoom(const std::map<uint64_t, SpaceNeed>& needs, uint64_t freed = 0);
    Outcome ExtractArchive(const Archive& archive);
    // Extracts one plan's jobs with the worker pool.
    void RunSlice(const Archive& archive, SliceRun& run);
    // One worker's loop: takes jobs until none is left or a stop.
    void Work(const Archive& archive, SliceRun& run);
    // For the workers, between two chunks: raises stop_error on a stop and
    // waits while the thread is paused (only the body may call TestDestroy).
    void CheckStop(const SliceRun& run) const;
    // Adds what the workers wrote since the last call to the figures and
    // posts them, at most once per throttle interval.
    void ReportWritten(uint64_t written, uint64_t& counted);
    // Posts figures not posted yet, when the throttle lets it.
    void PostUnposted();
    // Deletes the archive's volumes; `extracted` records the clean end
    // first (ExtractedBefore).
    void RemoveVolumes(const Archive& archive, bool extracted);
    // A damaged archive beside the download: its volumes go once the
    // download ended.
    void RemoveDamaged(const Archive& archive);
    // Until the download beside the extraction ended (stops and pauses
    // too).
    void WaitForDownloadEnd();
    // Whether a run that was killed while deleting the volumes extracted
    // this archive cleanly: then what is left of it is only deleted.
    bool ExtractedBefore(const Archive& archive, bool announce);
    static std::string ExtractedRecord(const Archive& archive);
    // The files of every volume of the run, which no entry may replace.
    static std::vector<EntryExtractor::FileId> IdentifyVolumes(const std::vector<Archive>& plan);

    // Extraction beside the download (uncompress_thread_stream.cpp).
    void StreamEntry();
    Outcome StreamArchive(const Source& source, const std::shared_ptr<const ArchiveTail>& tail);
    // Waits until every volume of the source arrived; false when the
    // download ended without them.
    bool WaitForAll(const Source& source);
    static std::string JournalIdentity(const Source& source);

    static wxString NameText(const std::string& name);
    static std::string FolderOf(const std::string& path);
    // For tests that kill the process at a given moment: a process started
    // with BRAMBLETON_TEST_STOP_AT=<point> stops itself (SIGSTOP) the first
    // time it reaches that point. Inert without the variable.
    static void TestStopPoint(const char* point);
    static std::vector<std::string> VolumePaths(const Source& source);
    // The archive's end: kept beside it, else read from the volumes when
    // all are here, else from the servers; nullptr (logged) when none.
    std::shared_ptr<const ArchiveTail> FindTail(const Source& source);
    static void RemoveJournal(const Source& source);
    void RemoveExtracted();

    std::vector<Source> sources;
    std::shared_ptr<VolumeGate> gate;
    std::shared_ptr<ConnectionShare> share;
    std::vector<std::shared_ptr<const ArchiveTail>> streamTails;
    std::atomic<bool> discard{false};

    std::vector<wxString> archives;
    wxEvtHandler* window;
    wxString startText;
    int wantedWorkers;
    std::shared_ptr<TimeChecker> throttle;
    // The totals: bytes to write and written (body only).
    TransferFigures figures;
    std::vector<EntryExtractor::FileId> archiveFiles;
    // HasRoom found a shortage.
    bool noRoom = false;
    wxString noRoomDetail;
    // Progress counted into the figures but not posted yet.
    bool unposted = false;
};
