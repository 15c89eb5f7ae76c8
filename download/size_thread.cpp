/*
 * Gets the sizes of the urls first, then adds up what extracting the archives will write, and
 * posts both in one SizesKnown. Entry finds each archive's volumes through the lists of paths,
 * urls and sizes, which share one index. An archive whose volumes are all on disk at full length
 * is left to UncompressThread::SpaceNeeded; one with a volume missing or short goes to
 * MeasureRemote, where a ZipDirectoryProbe names the ranges and ReadRange brings them. Stops are
 * looked for between the steps, and a std::exception from either stage still lets the post go out.
 */
#include "download/size_thread.h"

#include "core/app_services.h"
#include "download/archive_tail_reader.h"
#include "download/run_events.h"
#include "download/uncompress_thread.h"
#include "download/zip_directory_probe.h"
#include "log/logger.h"
#include "net/size_query.h"

#include <wx/event.h>
#include <wx/filename.h>

#include <algorithm>
#include <sys/stat.h>
#include <utility>

// Entry works on its own copies of the lists, but window is a bare pointer: it must still be alive
// when Entry posts to it.
SizeThread::SizeThread(const std::vector<wxString>& urls_, wxEvtHandler* window_,
                       const std::vector<wxString>& archives_, std::shared_ptr<ConnectionShare> share_,
                       const std::vector<wxString>& paths_, std::vector<std::vector<wxString>> mirrors_)
    : urls(urls_),
      window(window_),
      archives(archives_),
      share(std::move(share_)),
      paths(paths_),
      mirrors(std::move(mirrors_)) {}

// The join has to happen here, not in the base class: by then the lists that Entry reads would
// already be destroyed.
SizeThread::~SizeThread() { StopAndJoin(); }

std::vector<SizeThread::Volume> SizeThread::VolumesOf(const wxString& archive, const std::vector<wxString>& paths,
                                                      const std::vector<wxString>& urls,
                                                      const std::vector<double>& sizes) {
    // Answers -1 both for a path that is not in the list and for one without a size; the volume
    // loop below looks the path up again to tell the two apart.
    auto find = [&](const wxString& path) -> long {
        const auto at = std::find(paths.begin(), paths.end(), path);
        if (at == paths.end()) return -1;
        const size_t i = static_cast<size_t>(at - paths.begin());
        return i < urls.size() && i < sizes.size() && sizes[i] > 0 ? static_cast<long>(i) : -1;
    };
    std::vector<Volume> volumes;
    if (!wxFileName(archive).GetExt().IsSameAs("001", false)) {
        const long i = find(archive);
        if (i >= 0) volumes.push_back({archive, urls[i], static_cast<uint64_t>(sizes[i])});
        return volumes;
    }
    // The volumes as the extraction names them: .001, .002, ... while the
    // package has them.
    const wxString stem = archive.BeforeLast('.');
    // For a.zip.001 the stem is a.zip, so k = 2 looks for a.zip.002, and the first name that is
    // not in the package ends the set. A volume that is listed but has no size empties the whole
    // answer instead, since without its size no offset behind it could be placed.
    for (int k = 1;; ++k) {
        const wxString path = k == 1 ? archive : stem + wxString::Format(".%03d", k);
        const long i = find(path);
        if (i < 0) {
            if (std::find(paths.begin(), paths.end(), path) != paths.end()) return {};  // a volume without a size
            break;
        }
        volumes.push_back({path, urls[i], static_cast<uint64_t>(sizes[i])});
    }
    return volumes;
}

bool SizeThread::ReadRange(const std::vector<Volume>& volumes, uint64_t offset, uint64_t length, std::string& bytes,
                           std::string& problem) {
    std::vector<ArchiveTailReader::RemoteVolume> remote;
    remote.reserve(volumes.size());
    for (const Volume& volume : volumes) remote.push_back({volume.url, volume.size});
    return ArchiveTailReader::ReadRemote(remote, offset, length, bytes, problem, share, StopFlag());
}

bool SizeThread::MeasureRemote(const wxString& archive, const std::vector<Volume>& volumes, uint64_t& bytes,
                               uint64_t& largest) {
    // The probe is given the length of all volumes together, so its offsets run across the volume
    // borders: with volumes of 100 and 50 bytes, offset 120 is byte 20 of the second.
    uint64_t size = 0;
    for (const Volume& volume : volumes) size += volume.size;
    ZipDirectoryProbe probe(size);
    std::string problem;
    // Each Feed lets the probe choose its next range or finish. A failed read or a stop leaves the
    // state at Reading, which the test after the loop takes as not measured.
    while (probe.GetState() == ZipDirectoryProbe::State::Reading && !TestDestroy()) {
        const ZipDirectoryProbe::Range range = probe.Next();
        std::string read;
        if (!ReadRange(volumes, range.offset, range.length, read, problem)) break;
        probe.Feed(read);
    }
    if (probe.GetState() != ZipDirectoryProbe::State::Done) {
        // A failed read has filled in its own problem; when there is none, the probe gave the
        // directory up and knows why.
        if (problem.empty()) problem = probe.Problem();
        if (!TestDestroy())
            AppServices::GetLogger()->WarnLog(
                "Archive directory not readable by range, its extraction is counted after the download : " +
                archive + " : " + wxString::FromUTF8(problem));
        return false;
    }
    const wxCharBuffer folderBytes = wxFileName(archive).GetPath().fn_str();
    const std::string folder(folderBytes.data(), folderBytes.length());
    // bytes starts anew for this archive, while largest is carried from one archive to the next
    // and takes an entry's full size, even if part of it is already on disk.
    bytes = 0;
    for (const ZipDirectoryProbe::File& file : probe.Files()) {
        bytes += UncompressThread::NewBytes(folder, file.name, file.size);
        largest = std::max(largest, file.size);
    }
    return true;
}

void SizeThread::Entry() {
    std::vector<double> sizes;
    try {
        sizes = SizeQuery::QueryWithMirrors(urls, mirrors, StopFlag(), 8, nullptr, share);
    } catch (const std::exception&) {
        // Answers of 0 say "no size" for every file; the owner reports it.
    }
    // After an exception the list is empty; this restores one entry per url, which the lookups by
    // index and the receiver rely on.
    sizes.resize(urls.size(), 0.0);
    uint64_t extraction = 0;
    uint64_t largest = 0;
    std::vector<wxString> usedUp;
    try {
        // Whole on disk: measured there. Else from the server, by range.
        std::vector<wxString> onDisk;
        for (const wxString& archive : archives) {
            if (TestDestroy()) break;
            const std::vector<Volume> volumes = VolumesOf(archive, paths, urls, sizes);
            // Read here, off the window's thread: the journal's volumes.
            UncompressThread::Source source;
            for (const Volume& volume : volumes) source.volumes.push_back(volume.path);
            for (const Volume& volume : volumes) source.urls.push_back(volume.url);
            for (const Volume& volume : volumes) source.sizes.push_back(volume.size);
            // The answers are indexes into source.volumes; one beyond the list is passed over.
            for (size_t v : UncompressThread::UsedUpVolumes(source))
                if (v < source.volumes.size()) usedUp.push_back(source.volumes[v]);
            bool whole = true;
            // A volume of another length than the server's counts as not whole, and after the
            // first such volume no further one is looked up on disk.
            for (const Volume& volume : volumes) {
                struct stat info;
                whole = whole && ::stat(volume.path.fn_str(), &info) == 0 &&
                        static_cast<uint64_t>(info.st_size) == volume.size;
            }
            uint64_t bytes = 0;
            // Without volumes there is nothing to read from the server, so such an archive is also
            // left to the measuring on disk.
            if (volumes.empty() || whole)
                onDisk.push_back(archive);
            else if (MeasureRemote(archive, volumes, bytes, largest))
                extraction += bytes;
        }
        if (!TestDestroy()) extraction += UncompressThread::SpaceNeeded(onDisk);
    } catch (const std::exception&) {
        // Unknown: the check before the extraction counts it.
    }
    // Stands outside both try blocks, so a stop or a caught exception still posts, with the
    // figures gathered up to then.
    RunEvents::Post(window, SizesKnown{sizes, extraction, largest, usedUp});
}
