// The extraction that runs beside the download: entries come out as the
// volumes holding them arrive, and volumes go once they are used up.

#include "download/uncompress_thread.h"

#include "core/app_services.h"
#include "core/stop_error.h"
#include "download/archive_tail.h"
#include "download/archive_tail_reader.h"
#include "download/extracted_files.h"
#include "download/extraction_journal.h"
#include "download/extraction_plan.h"
#include "download/run_events.h"
#include "download/uncompress_slice_run.h"
#include "download/volume_gate.h"
#include "download/volume_ledger.h"
#include "download/zip_archive.h"
#include "log/logger.h"
#include "platform/file_replacer.h"

#include <wx/filename.h>

#include <zlib.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <set>
#include <fcntl.h>
#include <map>
#include <mutex>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// Entries planned and extracted at a time.
constexpr size_t kStreamSlice = 16384;
// How long the body waits for a volume before it looks for a stop again.
constexpr auto kGateWait = std::chrono::milliseconds(100);

std::string Bytes(const wxString& path) {
    const wxCharBuffer bytes = path.fn_str();
    return std::string(bytes.data(), bytes.length());
}

std::string Hex32(uLong value) {
    char text[9];
    std::snprintf(text, sizeof text, "%08lx", value & 0xFFFFFFFFUL);
    return text;
}

}  // namespace

void UncompressThread::StreamFrom(std::vector<Source> sources_, std::shared_ptr<VolumeGate> gate_,
                                  std::shared_ptr<ConnectionShare> share_) {
    sources = std::move(sources_);
    gate = std::move(gate_);
    share = std::move(share_);
}

std::string UncompressThread::JournalIdentity(const Source& source) {
    std::string identity;
    for (uint64_t size : source.sizes) identity += (identity.empty() ? "" : ",") + std::to_string(size);
    // No blank may end up in it: the journal's header separates by one.
    std::string url = source.urls.empty() ? std::string("-") : std::string(source.urls.front().utf8_str());
    std::replace(url.begin(), url.end(), ' ', '+');
    return identity + " " + url;
}

std::vector<std::string> UncompressThread::VolumePaths(const Source& source) {
    std::vector<std::string> paths;
    for (const wxString& volume : source.volumes) paths.push_back(Bytes(volume));
    return paths;
}

std::vector<size_t> UncompressThread::UsedUpVolumes(const Source& source) {
    if (source.volumes.empty()) return {};
    const std::set<size_t> deleted =
        ExtractionJournal::DeletedVolumes(ExtractionJournal::PathFor(Bytes(source.volumes.front())),
                                          JournalIdentity(source));
    return std::vector<size_t>(deleted.begin(), deleted.end());
}

void UncompressThread::Admit(const std::vector<Source>& sources, const std::vector<wxString>& usedUp,
                             VolumeGate& gate) {
    for (const Source& source : sources) gate.Hold(VolumePaths(source));
    for (const wxString& path : usedUp) {
        gate.Arrived(Bytes(path));
        gate.Released(Bytes(path));
    }
}

bool UncompressThread::WaitForAll(const Source& source) {
    const std::vector<std::string> paths = VolumePaths(source);
    uint64_t seen = 0;
    for (;;) {
        if (std::all_of(paths.begin(), paths.end(), [this](const std::string& p) { return gate->Has(p); }))
            return true;
        if (gate->IsClosed()) return false;
        seen = gate->Wait(seen, kGateWait);
        ThrowIfStopRequested();
        TestDestroy();  // parks here while paused
    }
}

void UncompressThread::StreamEntry() {
    // Whatever ends the extraction, the download goes on unheld.
    struct Unholder {
        VolumeGate& gate;
        ~Unholder() { gate.Unhold(); }
    } unholder{*gate};
    Post(ExtractionStarted{figures, startText});
    Logger* logger = AppServices::GetLogger();
    try {
        // Every archive's end first: the totals, before the first entry.
        for (const Source& source : sources) streamTails.push_back(FindTail(source));
        std::vector<Outcome> outcomes;
        for (size_t i = 0; i < sources.size(); ++i) outcomes.push_back(StreamArchive(sources[i], streamTails[i]));
        const bool failed =
            std::any_of(outcomes.begin(), outcomes.end(), [](Outcome o) { return o != Outcome::Clean; });
        // The end is told once the download's is known. What lets a new
        // start go on stays until the download is complete too: a download
        // that fails after the archives must not fetch their volumes
        // again. And a stop that deletes the download meanwhile, after a
        // failure too, still finds this thread to delete what it wrote.
        WaitForDownloadEnd();
        if (!failed && gate->IsComplete())
            for (const Source& source : sources) RemoveJournal(source);
        Finish(failed);
    } catch (const stop_error&) {
        if (discard) RemoveExtracted();
        Post(ExtractionStopped{figures, startText});
    } catch (const std::exception& e) {
        logger->ErrorLog(wxString("Unexpected failure on extracting : ") + e.what());
        Finish(true);
    }
}

std::shared_ptr<const ArchiveTail> UncompressThread::FindTail(const Source& source) {
    const std::vector<std::string> paths = VolumePaths(source);
    const std::string kept = ArchiveTailReader::PathFor(paths.front());
    if (std::shared_ptr<ArchiveTail> tail = ArchiveTailReader::Load(kept, source.sizes)) return tail;
    std::string problem;
    std::shared_ptr<ArchiveTail> tail;
    const bool here = std::all_of(paths.begin(), paths.end(), [this](const std::string& p) { return gate->Has(p); });
    if (here) {
        // All of it is on disk and checked: no server needed.
        tail = ArchiveTailReader::Read(
            source.sizes,
            [&](uint64_t offset, uint64_t length, std::string& bytes, std::string& why) {
                return ArchiveTailReader::ReadLocal(paths, source.sizes, offset, length, bytes, why);
            },
            problem);
    } else {
        std::vector<ArchiveTailReader::RemoteVolume> remote;
        for (size_t v = 0; v < source.urls.size() && v < source.sizes.size(); ++v)
            remote.push_back({source.urls[v], source.sizes[v]});
        tail = ArchiveTailReader::Read(
            source.sizes,
            [&](uint64_t offset, uint64_t length, std::string& bytes, std::string& why) {
                return ArchiveTailReader::ReadRemote(remote, offset, length, bytes, why, share, StopFlag());
            },
            problem);
    }
    ThrowIfStopRequested();
    if (!tail) {
        AppServices::GetLogger()->WarnLog(
            "Archive directory not readable by range, it is extracted after its download : " + source.volumes.front() +
            " : " + wxString::FromUTF8(problem));
        return nullptr;
    }
    if (!ArchiveTailReader::Save(*tail, kept, problem))
        AppServices::GetLogger()->WarnLog("Fail to keep the archive directory : " + NameText(kept) + " : " +
                                          wxString::FromUTF8(problem));
    return tail;
}

void UncompressThread::RemoveDamaged(const Archive& archive) {
    // The download may still be writing a later volume: deleted under it,
    // that one would be left on disk and the record would count it. The
    // failure waits for the download's end, which it is kept for anyway.
    gate->SetHold(archive.volumes.front(), 0);
    WaitForDownloadEnd();
    RemoveVolumes(archive, false);
}

void UncompressThread::WaitForDownloadEnd() {
    for (uint64_t seen = 0; !gate->IsClosed();) {
        seen = gate->Wait(seen, kGateWait);
        ThrowIfStopRequested();
        TestDestroy();  // parks here while paused
    }
}

void UncompressThread::RemoveJournal(const Source& source) {
    const std::string first = VolumePaths(source).front();
    for (const std::string& path : {ExtractionJournal::PathFor(first), ArchiveTailReader::PathFor(first)}) {
        if (::unlink(path.c_str()) != 0 && errno != ENOENT)
            AppServices::GetLogger()->ErrorLog("Fail to delete compressed file : " + NameText(path));
        // A kill in the middle of a rewrite leaves its unfinished copy.
        FileReplacer::RemoveLeftovers(NameText(path));
    }
}

void UncompressThread::RemoveExtracted() {
    for (size_t s = 0; s < sources.size(); ++s) {
        const std::vector<std::string> paths = VolumePaths(sources[s]);
        std::shared_ptr<const ArchiveTail> tail = s < streamTails.size() ? streamTails[s] : nullptr;
        if (!tail) tail = ArchiveTailReader::Load(ArchiveTailReader::PathFor(paths.front()), sources[s].sizes);
        const std::set<size_t> named = ExtractionJournal::AllNamed(ExtractionJournal::PathFor(paths.front()));
        ZipArchive zip;
        int error = 0;
        if (tail && !named.empty() && zip.Open(paths, tail, error)) {
            const size_t removed = ExtractedFiles::Remove(FolderOf(paths.front()), zip, named);
            AppServices::GetLogger()->WarnLog(wxString::Format("Extracted files deleted : %s : %llu entries",
                                                               NameText(paths.front()),
                                                               static_cast<unsigned long long>(removed)));
        }
        RemoveJournal(sources[s]);
    }
}

UncompressThread::Outcome UncompressThread::StreamArchive(const Source& source,
                                                          const std::shared_ptr<const ArchiveTail>& readTail) {
    Logger* logger = AppServices::GetLogger();
    Archive archive{source.volumes.front(), VolumePaths(source), readTail};
    const std::string journalPath = ExtractionJournal::PathFor(archive.volumes.front());
    if (!archive.tail) {
        // Today's order: once all of it is here.
        gate->SetHold(archive.volumes.front(), 0);
        if (!WaitForAll(source)) return Outcome::Kept;
        if (UsedUpVolumes(source).empty()) {
            archiveFiles = IdentifyVolumes({archive});
            std::map<uint64_t, SpaceNeed> needs;
            figures.totalSize += GetArchiveSize(archive, needs);
            if (!HasRoom(needs)) return Outcome::Kept;
            const Outcome outcome = ExtractArchive(archive);
            if (outcome == Outcome::Clean) RemoveVolumes(archive, true);
            if (outcome == Outcome::Damaged) RemoveDamaged(archive);
            return outcome;
        }
        // Part of it is gone already: its end is read from the last volume.
        std::string problem;
        archive.tail = ArchiveTailReader::Read(
            source.sizes,
            [&](uint64_t offset, uint64_t length, std::string& bytes, std::string& why) {
                return ArchiveTailReader::ReadLocal(archive.volumes, source.sizes, offset, length, bytes, why);
            },
            problem);
        if (!archive.tail) {
            logger->ErrorLog("Fail to open compressed file for extract : " + archive.path + " : " +
                             wxString::FromUTF8(problem));
            return Outcome::Kept;
        }
    }

    // The directory, through a handle that reads its bytes from the tail.
    // The handle goes with the loop: the volumes it opened would otherwise
    // keep their room on disk once deleted.
    std::vector<ZipArchive::Entry> entries;
    std::vector<unz64_file_pos> positions;
    std::vector<uint64_t> headers;
    {
        ZipArchive zip;
        int error = 0;
        unz_global_info64 global;
        if (!zip.Open(archive.volumes, archive.tail, error) || unzGetGlobalInfo64(zip.Handle(), &global) != UNZ_OK) {
            logger->ErrorLog("Fail to open compressed file for extract : " + archive.path + " : " +
                             wxString::FromUTF8(error ? std::strerror(error) : "not a zip file"));
            return error ? Outcome::Kept : Outcome::Damaged;
        }
        for (ZPOS64_T i = 0; i < global.number_entry; ++i) {
            ThrowIfStopRequested();
            ZipArchive::Entry entry;
            unz64_file_pos position;
            if (!zip.ReadCurrentEntry(entry) || unzGetFilePos64(zip.Handle(), &position) != UNZ_OK ||
                (i + 1 < global.number_entry && unzGoToNextFile(zip.Handle()) != UNZ_OK)) {
                logger->ErrorLog(wxString::Format(
                    "Fail to get compressed file information for extract : %s : entry %llu of %llu", archive.path,
                    static_cast<unsigned long long>(i + 1), static_cast<unsigned long long>(global.number_entry)));
                return Outcome::Damaged;
            }
            headers.push_back(entry.localHeader);
            positions.push_back(position);
            entries.push_back(std::move(entry));
        }
    }

    VolumeLedger ledger(source.sizes);
    ledger.SetEntries(headers, archive.tail->directoryStart);
    ExtractionJournal journal;
    std::string problem;
    const uLong directoryCrc = crc32(crc32(0L, Z_NULL, 0), reinterpret_cast<const Bytef*>(archive.tail->bytes.data()),
                                     static_cast<uInt>(archive.tail->bytes.size()));
    const std::string folder = FolderOf(archive.volumes.front());
    // Named without a sync after: good when the file on disk is whole.
    const auto stillGood = [&](size_t i) { return i < entries.size() && ExtractedFiles::StillOnDisk(folder, entries[i]); };
    if (!journal.Open(journalPath, JournalIdentity(source), Hex32(directoryCrc), stillGood, problem)) {
        logger->ErrorLog("Fail to write the extraction journal : " + NameText(journalPath) + " : " +
                         wxString::FromUTF8(problem));
        return Outcome::Kept;
    }
    if (journal.Changed()) {
        // The volumes it deleted held entries of another build: all of it
        // comes anew.
        logger->ErrorLog("Compressed file changed since part of it was extracted, the next start downloads it "
                         "again : " + archive.path);
        journal.Remove();
        RemoveJournal(source);
        RemoveDamaged(archive);
        return Outcome::Damaged;
    }
    if (journal.StartedOver())
        logger->WarnLog("Extraction journal of another archive, extracting all of it : " + NameText(journalPath));
    for (size_t i : journal.Confirmed()) ledger.Done(i);
    for (size_t i : journal.Unconfirmed()) ledger.Done(i);
    for (size_t v : journal.Deleted()) {
        ledger.Deleted(v);
        if (v < archive.volumes.size()) gate->Released(archive.volumes[v]);
    }
    // The download runs ahead by the volumes the widest entry still to come
    // holds, and one more.
    gate->SetHold(archive.volumes.front(), std::max<size_t>(VolumeGate::kFirstHold, ledger.WidestSpan() + 1));

    // What is still to be written, and the room for it.
    std::map<uint64_t, SpaceNeed> needs;
    struct stat folderInfo;
    SpaceNeed* need = nullptr;
    if (::stat(folder.c_str(), &folderInfo) == 0) {
        need = &needs[static_cast<uint64_t>(folderInfo.st_dev)];
        need->folder = folder;
    }
    std::vector<bool> done(entries.size(), false);
    for (size_t i : journal.Confirmed()) if (i < done.size()) done[i] = true;
    for (size_t i : journal.Unconfirmed()) done[i] = true;
    const size_t doneCount = static_cast<size_t>(std::count(done.begin(), done.end(), true));
    if (doneCount > 0 || !journal.Deleted().empty())
        logger->WarnLog(wxString::Format("Extraction goes on where it stopped : %s : %llu of %llu entries done",
                                         archive.path, static_cast<unsigned long long>(doneCount),
                                         static_cast<unsigned long long>(entries.size())));
    for (size_t i = 0; i < entries.size(); ++i) {
        const uint64_t size = entries[i].info.uncompressed_size;
        figures.totalSize += size;
        if (done[i])
            figures.totalDone += size;
        else if (need)
            need->bytes += NewBytes(folder, entries[i].name, size);
    }
    // The volumes on disk go as their entries come out.
    uint64_t freed = 0;
    for (const std::string& path : archive.volumes) {
        struct stat info;
        if (::stat(path.c_str(), &info) == 0) freed += static_cast<uint64_t>(info.st_blocks) * 512;
    }
    if (!HasRoom(needs, freed)) return Outcome::Kept;

    const std::vector<std::string> paths = archive.volumes;
    std::mutex journalMutex;
    bool journalFailed = false;
    uint64_t seen = 0;
    while (!ledger.AllDone()) {
        for (size_t v = 0; v < paths.size(); ++v)
            if (!ledger.HasArrived(v) && gate->Has(paths[v])) ledger.Arrived(v);
        const std::vector<size_t> ready = ledger.Ready(kStreamSlice);
        if (ready.empty()) {
            bool all = true;
            for (size_t v = 0; v < paths.size(); ++v) all = all && ledger.HasArrived(v);
            if (all) {
                // Every volume is in or gone, and still an entry waits: it
                // needs one the journal calls deleted. Only a new download
                // of the archive mends that.
                logger->ErrorLog("Extraction journal names a volume deleted that an entry still needs, the next "
                                 "start downloads it again : " + archive.path);
                journal.Remove();
                RemoveJournal(source);
                RemoveDamaged(archive);
                return Outcome::Damaged;
            }
            // The download ended without the rest (it failed or stopped).
            if (gate->IsClosed()) return Outcome::Kept;
            // What the last slice wrote is told while the next one waits.
            PostUnposted();
            seen = gate->Wait(seen, kGateWait);
            ThrowIfStopRequested();
            TestDestroy();
            continue;
        }
        archiveFiles = IdentifyVolumes({archive});
        ExtractionPlan plan;
        size_t bigStored = 0;
        for (size_t i : ready) {
            plan.Add(entries[i].name, entries[i].info.uncompressed_size, positions[i]);
            if (entries[i].info.compression_method == 0 &&
                entries[i].info.uncompressed_size >= EntryExtractor::kPiecedSize)
                ++bigStored;
        }
        plan.Close();
        SliceRun run(plan, 0, entries.size());
        run.numbers = &ready;
        run.bigStored = bigStored;
        run.done = [&](size_t number) {
            std::lock_guard<std::mutex> guard(journalMutex);
            if (!journal.Extracted(number)) journalFailed = true;
        };
        RunSlice(archive, run);
        if (run.damaged) {
            // Bytes that passed their checks and still hold a bad entry: the
            // next start fetches all of it again.
            logger->ErrorLog("Damaged compressed file deleted, the next start downloads it again : " + archive.path);
            journal.Remove();
            RemoveJournal(source);
            RemoveDamaged(archive);
            return Outcome::Damaged;
        }
        if (run.failed) return Outcome::Kept;
        for (size_t i : ready) ledger.Done(i);
        TestStopPoint("slice-extracted");
        // Nothing goes before what came out of it is on disk and named so.
        if (journalFailed || !journal.Confirm(folder)) {
            logger->ErrorLog("Fail to write the extraction journal : " + NameText(journalPath));
            return Outcome::Kept;
        }
        for (size_t v : ledger.Deletable()) {
            if (!journal.Deleting(v)) {
                logger->ErrorLog("Fail to write the extraction journal : " + NameText(journalPath));
                return Outcome::Kept;
            }
            TestStopPoint("volume-named");
            if (::unlink(paths[v].c_str()) != 0 && errno != ENOENT)
                logger->ErrorLog("Fail to delete compressed file : " + NameText(paths[v]));
            ledger.Deleted(v);
            gate->Released(paths[v]);
            TestStopPoint("volume-removed");
        }
    }
    // The journal and what is left of the volumes go once all is out.
    if (!journal.Confirm(folder)) {
        logger->ErrorLog("Fail to write the extraction journal : " + NameText(journalPath));
        return Outcome::Kept;
    }
    for (size_t v = 0; v < paths.size(); ++v) {
        if (ledger.IsDeleted(v)) continue;
        if (!journal.Deleting(v)) return Outcome::Kept;
        if (::unlink(paths[v].c_str()) != 0 && errno != ENOENT)
            logger->ErrorLog("Fail to delete compressed file : " + NameText(paths[v]));
        gate->Released(paths[v]);
    }
    return Outcome::Clean;
}
