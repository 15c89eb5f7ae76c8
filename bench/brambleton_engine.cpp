// Headless driver of the real download and extraction threads, without the
// window: for benchmarks and scripts.
//
//   brambleton-engine download [--max-speed BYTES] [--connections N] [--record FILE] [--extract] DIR URL[@sha256:HEX][@blocks:HEX][@mirror:URL2]...[@size:N]...
//       Asks each URL's size (HEAD), then downloads them in order into
//       DIR/<last path segment of the URL>, continuing files already there.
//       A size query that fails ends the run (exit 1) unless the URL came
//       with "@size:N". The file name is the segment with its escapes
//       decoded, except that a decoded "/", NUL, "." or ".." is never used:
//       such a segment keeps its escaped form.
//       The connectivity probe fetches $BRAMBLETON_PROBE_URL, by default the
//       built-in configuration document URL. --max-speed limits the run to
//       BYTES per second (also written like 2MB or 500KB; 0: no limit). A
//       URL written URL@sha256:HEX is checked against that SHA-256 digest
//       (a mismatch fetches it once more; a second one fails the run).
//       "@blocks:HEX" names the SHA-256 of the file's block map and each
//       "@mirror:URL2" one more http(s) source of the same file (see
//       EngineArgument); the item carries them.
//       --connections sets the most connections per file (1 to 99; by
//       default the build setting). --record keeps a resume record at FILE
//       the way the window keeps its own: the files continue from the counts
//       it holds (read when FILE exists), it is saved in step with the bytes
//       synced on disk, and once more when the run completes.
//       --extract extracts the archives among the files (names ending in
//       ".zip", or ".001" with its ".002", ... as one split archive) into DIR
//       while they download, as the window does: each entry as soon as the
//       volumes holding it are whole and checked, each volume deleted once
//       used up, with a journal beside the first volume from which a new
//       start goes on (volumes it deleted are not fetched again). The run
//       completes when both are done.
//   brambleton-engine extract PATH...
//       Extracts, checks and deletes the archives like the window does; a
//       split archive (PATH ending in ".001") is read through its volumes
//       in place. $BRAMBLETON_EXTRACT_WORKERS sets the number of extraction
//       workers (1 up to one per core, the default).
//
// Prints every notification it receives as one line (NotificationLine)
//   event=<name> code=N total_done=N total_size=N file_done=N file_size=N
//   speed=N percent=N url=<text> message=<text>
// and one summary line at the end
//   summary mode=<mode> result=<complete|stopped|failed> events=N
//   query_seconds=S run_seconds=S bytes=N mib_per_s=R
// (run_seconds counts from the worker's start to its last event; bytes is
// the final total_done). Exit status 0 only when the run completed. The
// process ends only after the worker's thread has ended.
// SIGINT or SIGTERM ask the worker to stop; it ends at its next stop point.

#include "build_settings.h"
#include "config/speed_text.h"
#include "core/app_services.h"
#include "config/resume_entry.h"
#include "config/resume_file.h"
#include "config/resumer_info.h"
#include "download/crash_state_writer.h"
#include "download/file_layer.h"
#include "download/download_item.h"
#include "download/download_plan.h"
#include "download/engine_argument.h"
#include "download/download_thread.h"
#include "download/notification_code.h"
#include "download/notification_line.h"
#include "download/run_events.h"
#include "download/uncompress_thread.h"
#include "download/volume_gate.h"
#include "net/connection_share.h"
#include "net/size_query.h"
#include "platform/unique_fd.h"

#include <wx/event.h>
#include <wx/filename.h>
#include <wx/init.h>
#include <wx/thread.h>
#include <wx/uri.h>

#include <curl/curl.h>
#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <vector>

namespace {

std::atomic<bool> gStopAsked{false};
void OnSignal(int) { gStopAsked = true; }

// Set before anything else runs: a stop sent while the toolkit loads or
// the sizes are asked is kept until the worker can be stopped, instead of
// ending the process in the default way.
void CatchStopSignals() {
    struct sigaction action {};
    action.sa_handler = OnSignal;
    sigemptyset(&action.sa_mask);
    sigaction(SIGINT, &action, nullptr);
    sigaction(SIGTERM, &action, nullptr);
}

// Stands in for the window: takes the workers' notifications straight from
// wxQueueEvent and hands them to the main thread. The main thread collects
// them every 100 ms and is woken at once only for a worker's last one, so
// that a run of many small files does not pay a thread wake-up per event.
class EventSink : public wxEvtHandler {
public:
    void QueueEvent(wxEvent* event) override {
        const std::unique_ptr<wxEvent> owned(event);
        const auto* threadEvent = dynamic_cast<const wxThreadEvent*>(event);
        if (!threadEvent || threadEvent->GetId() != RunEvents::Id()) return;
        NotificationLine line = NotificationLine::Of(RunEvents::Of(*threadEvent));
        const bool last = line.last;
        {
            std::lock_guard<std::mutex> guard(mutex);
            lines.push_back(std::move(line));
            done = done || last;
        }
        if (last) ready.notify_one();
    }
    // Waits up to the time-out for notifications; answers those that came.
    std::deque<NotificationLine> Take(std::chrono::milliseconds timeout) {
        std::unique_lock<std::mutex> guard(mutex);
        ready.wait_for(guard, timeout, [this] { return done; });
        std::deque<NotificationLine> taken;
        taken.swap(lines);
        return taken;
    }

private:
    bool done = false;
    std::mutex mutex;
    std::condition_variable ready;
    std::deque<NotificationLine> lines;
};

double Seconds(std::chrono::steady_clock::duration d) { return std::chrono::duration<double>(d).count(); }

uint64_t FileSize(const wxString& path) {
    struct stat info;
    return stat(path.fn_str(), &info) == 0 ? static_cast<uint64_t>(info.st_size) : 0;
}

wxString LastSegment(const wxString& url) {
    const wxString raw = wxURI(url).GetPath().AfterLast('/');
    const wxString name = wxURI::Unescape(raw);
    // An escaped separator or dot segment must not lead out of DIR.
    const bool unsafe = name.find('/') != wxString::npos || name.find(wxUniChar(0)) != wxString::npos ||
                        name == "." || name == "..";
    const wxString chosen = unsafe ? raw : name;
    return chosen.empty() || chosen == "." || chosen == ".." ? wxString("index") : chosen;
}

// The ids of the process' threads.
std::set<std::string> ThreadIds() {
    std::set<std::string> ids;
    if (DIR* tasks = opendir("/proc/self/task")) {
        while (dirent* entry = readdir(tasks))
            if (entry->d_name[0] != '.') ids.insert(entry->d_name);
        closedir(tasks);
    }
    return ids;
}

// A detached worker clears its owner's pointer in its destructor, and its
// thread still runs after that (the rest of the destruction, the toolkit's
// own thread end). The toolkit and libcurl may be torn down only after it
// is gone, so wait until only the threads from before the start are left.
void WaitForThreadsToEnd(const std::set<std::string>& before) {
    const auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (std::chrono::steady_clock::now() < limit) {
        const std::set<std::string> now = ThreadIds();
        if (std::includes(before.begin(), before.end(), now.begin(), now.end())) return;
        wxMilliSleep(1);
    }
    std::fprintf(stderr, "a worker thread did not end\n");
}

// Runs one worker to its end; answers the process exit status.
// With an extraction beside the download, both run to their ends: the
// gate closes when the download ends, and a failed download stops the
// extraction.
template <typename Worker>
int Drive(const char* mode, std::unique_ptr<Worker> worker, EventSink& sink, double querySeconds,
          std::unique_ptr<UncompressThread> beside = nullptr, const std::shared_ptr<VolumeGate>& gate = nullptr) {
    const std::set<std::string> threadsBefore = ThreadIds();
    const auto began = std::chrono::steady_clock::now();
    if (!worker->Start() || (beside && !beside->Start())) {
        std::fprintf(stderr, "cannot start the worker thread\n");
        if (beside) worker->RequestStop();
        return 2;
    }
    bool stopSent = false;
    bool failed = false;
    bool ended = false;
    bool completed = false;
    int endsLeft = beside ? 2 : 1;
    int completions = 0;
    long events = 0;
    NotificationLine last;
    while (!ended) {
        if (gStopAsked && !stopSent) {
            stopSent = true;
            worker->RequestStop();
            if (beside) beside->RequestStop();
        }
        for (const NotificationLine& line : sink.Take(std::chrono::milliseconds(100))) {
            ++events;
            last = line;
            if (line.code == NotificationCode::kDownloadFailed || line.code == NotificationCode::kExtractionFailed)
                failed = true;
            const TransferFigures& figures = line.figures;
            std::printf("event=%s code=%d total_done=%llu total_size=%llu file_done=%llu file_size=%llu "
                        "speed=%llu percent=%d url=%s message=%s\n",
                        line.event.c_str(), line.code, static_cast<unsigned long long>(figures.totalDone),
                        static_cast<unsigned long long>(figures.totalSize),
                        static_cast<unsigned long long>(figures.fileDone),
                        static_cast<unsigned long long>(figures.fileSize),
                        static_cast<unsigned long long>(figures.speed), figures.Percent(),
                        static_cast<const char*>(figures.fileUrl.utf8_str()),
                        static_cast<const char*>(line.message.utf8_str()));
            if (line.last) {
                ended = --endsLeft == 0;
                if (line.event == "download_complete" || line.event == "uncompress_complete") ++completions;
                const bool fromDownload = line.event.compare(0, 8, "download") == 0;
                if (fromDownload && gate) gate->Close(line.event == "download_complete");
                if (fromDownload && beside && line.event != "download_complete") beside->RequestStop();
            }
        }
    }
    completed = completions == (beside ? 2 : 1);
    const double runSeconds = Seconds(std::chrono::steady_clock::now() - began);
    // The last event is the body's last act: the join is short.
    worker->Join();
    worker.reset();
    if (beside) {
        beside->Join();
        beside.reset();
    }
    WaitForThreadsToEnd(threadsBefore);
    const bool complete = completed && !failed;
    const double mib = static_cast<double>(last.figures.totalDone) / 1048576.0;
    std::printf("summary mode=%s result=%s events=%ld query_seconds=%.3f run_seconds=%.3f bytes=%llu mib_per_s=%.1f\n",
                mode, complete ? "complete" : (failed ? "failed" : "stopped"), events, querySeconds, runSeconds,
                static_cast<unsigned long long>(last.figures.totalDone), runSeconds > 0 ? mib / runSeconds : 0.0);
    return complete ? 0 : 1;
}

// The archives among the files, each with its volumes in order.
std::vector<UncompressThread::Source> ArchivesAmong(const std::vector<ResumeEntry>& entries,
                                                    const std::vector<uint64_t>& sizes) {
    std::vector<UncompressThread::Source> sources;
    auto find = [&](const wxString& path) -> long {
        for (size_t i = 0; i < entries.size(); ++i)
            if (entries[i].localPath == path) return static_cast<long>(i);
        return -1;
    };
    for (size_t i = 0; i < entries.size(); ++i) {
        const wxString& path = entries[i].localPath;
        const wxString ext = wxFileName(path).GetExt();
        UncompressThread::Source source;
        if (ext.IsSameAs("zip", false)) {
            source.volumes.push_back(path);
            source.urls.push_back(entries[i].url);
            source.sizes.push_back(sizes[i]);
        } else if (ext.IsSameAs("001", false)) {
            const wxString stem = path.BeforeLast('.');
            for (int k = 1;; ++k) {
                const long at = find(stem + wxString::Format(".%03d", k));
                if (at < 0) break;
                source.volumes.push_back(entries[at].localPath);
                source.urls.push_back(entries[at].url);
                source.sizes.push_back(sizes[at]);
            }
        }
        if (!source.volumes.empty()) sources.push_back(source);
    }
    return sources;
}

int Download(const wxString& dir, const std::vector<wxString>& arguments, const EngineOptions& options,
             const wxString& recordPath, bool extract) {
    // A record kept by an earlier run tells what of each file counts.
    std::shared_ptr<ResumerInfo> kept;
    if (!recordPath.empty() && wxFileName::FileExists(recordPath)) {
        try {
            kept = ResumeFile::ReadResumeFile(recordPath);
        } catch (const std::runtime_error& e) {
            std::fprintf(stderr, "cannot read the record %s: %s\n", static_cast<const char*>(recordPath.utf8_str()),
                         e.what());
            return 2;
        }
    }
    std::vector<wxString> urls;
    std::vector<EngineArgument> files;
    for (const wxString& argument : arguments) {
        std::string reason;
        std::optional<EngineArgument> file = EngineArgument::Parse(argument, &reason);
        if (!file) {
            std::fprintf(stderr, "%s\n", reason.c_str());
            return 2;
        }
        urls.push_back(file->url);
        files.push_back(*file);
    }
    const char* probe = std::getenv("BRAMBLETON_PROBE_URL");
    // Without the application object (and its toolkit libraries), the
    // built-in configuration document URL is spelled out here.
    const wxString builtIn = wxString("http://") + build_settings::kConfigServer + "/config/tolvo_ex_ket.xml";
    const wxString probeUrl = probe && *probe ? wxString::FromUTF8(probe) : builtIn;
    const auto began = std::chrono::steady_clock::now();
    // The files as the window lists them: a size given with "@size:N"
    // stands where the configuration's listed size would.
    std::vector<ResumeEntry> entries;
    for (size_t i = 0; i < urls.size(); ++i) {
        ResumeEntry entry;
        entry.group = "bench";
        entry.id = LastSegment(urls[i]);
        entry.url = urls[i];
        entry.hash = files[i].size ? wxString::Format("%llu", static_cast<unsigned long long>(files[i].size)) : wxString();
        entry.localPath = dir + "/" + LastSegment(urls[i]);
        const ResumeEntry* recorded = kept ? kept->FindByUrl(urls[i]) : nullptr;
        entry.downloadedSize =
            recorded ? recorded->downloadedSize : static_cast<int64_t>(FileSize(entry.localPath));
        entry.sha256 = files[i].sha256;
        entry.blocks = files[i].blocks;
        entry.mirrors = files[i].mirrors;
        entries.push_back(entry);
    }
    // The sizes are asked the way the window asks them: several HEADs at a
    // time over reused connections, which the download takes on.
    const auto connections = std::make_shared<ConnectionShare>();
    std::vector<bool> answered;
    std::vector<std::vector<wxString>> mirrors;
    mirrors.reserve(files.size());
    for (const EngineArgument& file : files) mirrors.push_back(file.mirrors);
    const std::vector<double> announced =
        SizeQuery::QueryWithMirrors(urls, mirrors, gStopAsked, 8, &answered, connections);
    for (size_t i = 0; i < entries.size() && i < answered.size(); ++i) {
        // An answer of length 0 is a size. The file has nothing to fetch,
        // but it must be there (the download thread passes over an item of
        // size 0).
        if (announced[i] != 0 || !answered[i]) continue;
        entries[i].hash = "0";
        UniqueFd empty(::open(entries[i].localPath.fn_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666));
        if (empty.Get() < 0) std::fprintf(stderr, "cannot create %s\n", (const char*)entries[i].localPath.utf8_str());
    }
    // Volumes an earlier run extracted and deleted are not fetched again.
    std::vector<UncompressThread::Source> archives;
    auto gate = std::make_shared<VolumeGate>();
    std::vector<double> sizes = announced;
    sizes.resize(entries.size(), 0.0);
    if (extract) {
        std::vector<uint64_t> known;
        for (size_t i = 0; i < entries.size(); ++i)
            known.push_back(sizes[i] > 0 ? static_cast<uint64_t>(sizes[i]) : files[i].size);
        archives = ArchivesAmong(entries, known);
        std::vector<ResumeEntry> remaining;
        std::vector<double> remainingSizes;
        std::vector<wxString> gone;
        for (const UncompressThread::Source& source : archives)
            for (size_t v : UncompressThread::UsedUpVolumes(source))
                if (v < source.volumes.size()) gone.push_back(source.volumes[v]);
        UncompressThread::Admit(archives, gone, *gate);
        const std::set<wxString> usedUp(gone.begin(), gone.end());
        for (size_t i = 0; i < entries.size(); ++i) {
            if (usedUp.count(entries[i].localPath)) continue;
            remaining.push_back(entries[i]);
            remainingSizes.push_back(sizes[i]);
        }
        entries = remaining;
        sizes = remainingSizes;
    }
    DownloadPlan plan(entries, sizes);
    const double querySeconds = Seconds(std::chrono::steady_clock::now() - began);
    if (!plan.Unknown().empty()) {
        for (const wxString& url : plan.Unknown())
            std::fprintf(stderr, "cannot get the size of %s\n", (const char*)url.utf8_str());
        std::printf("summary mode=download result=failed events=0 query_seconds=%.3f run_seconds=0.000 bytes=0 "
                    "mib_per_s=0.0\n",
                    querySeconds);
        return 1;
    }

    EventSink sink;
    DownloadItemList items = plan.Items();
    auto worker = std::make_unique<DownloadThread>(&items, &sink, probeUrl, options);
    worker->ShareConnections(connections);
    ResumerInfo record;
    if (!recordPath.empty()) {
        record.GetEntries() = entries;
        record.SetDownloadDir(dir);
        record.SetValid(true);
        worker->KeepResumeRecord(record, recordPath);
    }
    std::unique_ptr<UncompressThread> extraction;
    if (extract) {
        worker->TellArrivals(gate);
        extraction = std::make_unique<UncompressThread>(std::vector<wxString>{}, &sink, "${S_UNCOMPRESSING}");
        extraction->StreamFrom(archives, gate, connections);
    }
    const int result = Drive(extract ? "download-extract" : "download", std::move(worker), sink, querySeconds,
                             std::move(extraction), gate);
    // The window's update after the download, through the same writer.
    if (result == 0 && !recordPath.empty() &&
        !CrashStateWriter::SaveFinished(record, recordPath, items, FileLayer::Disk()))
        std::fprintf(stderr, "cannot write the record %s\n", static_cast<const char*>(recordPath.utf8_str()));
    return result;
}

int Extract(const std::vector<wxString>& archives) {
    EventSink sink;
    // The window's text key, as the window would show it without a language document.
    auto worker = std::make_unique<UncompressThread>(archives, &sink, "${S_UNCOMPRESSING}");
    return Drive("extract", std::move(worker), sink, 0.0);
}

int Usage() {
    std::fprintf(stderr,
                 "usage: brambleton-engine download [--max-speed BYTES] [--connections N] [--record FILE] [--extract] DIR "
                 "URL[@sha256:HEX][@blocks:HEX][@mirror:URL2]...[@size:N]...\n"
                 "       brambleton-engine extract PATH...\n");
    return 2;
}

}  // namespace

int main(int argc, char** argv) {
    CatchStopSignals();
    if (argc < 3) return Usage();
    std::setvbuf(stdout, nullptr, _IOLBF, 0);
    curl_global_init(CURL_GLOBAL_ALL);
    int result = 2;
    {
        wxInitializer init;
        if (!init.IsOk()) {
            std::fprintf(stderr, "cannot initialise the toolkit\n");
            return 2;
        }
        const std::string mode = argv[1];
        std::vector<wxString> args;
        for (int i = 2; i < argc; ++i) args.push_back(wxString::FromUTF8(argv[i]));
        EngineOptions options;
        wxString recordPath;
        bool extract = false;
        while (mode == "download" && args.size() >= 2 && args.front().StartsWith("--")) {
            if (args.front() == "--extract") {
                extract = true;
                args.erase(args.begin());
                continue;
            }
            if (args.front() == "--max-speed") {
                if (!SpeedText::Parse(args[1], options.maxSpeed)) {
                    std::fprintf(stderr, "--max-speed: not a rate: %s\n", static_cast<const char*>(args[1].utf8_str()));
                    args.clear();  // usage
                    break;
                }
            } else if (args.front() == "--connections") {
                long count = 0;
                if (!args[1].ToLong(&count) || count < 1 || count > 99) {
                    std::fprintf(stderr, "--connections: not from 1 to 99: %s\n",
                                 static_cast<const char*>(args[1].utf8_str()));
                    args.clear();
                    break;
                }
                options.maxConnections = static_cast<int>(count);
            } else if (args.front() == "--record") {
                recordPath = args[1];
            } else {
                break;
            }
            args.erase(args.begin(), args.begin() + 2);
        }
        if (mode == "download" && args.size() >= 2) {
            const wxString dir = args.front();
            args.erase(args.begin());
            result = Download(dir, args, options, recordPath, extract);
        } else if (mode == "extract") {
            result = Extract(args);
        } else {
            result = Usage();
        }
    }
    curl_global_cleanup();
    return result;
}
