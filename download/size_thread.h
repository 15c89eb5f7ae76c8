#pragma once

#include "download/thread.h"

#include <wx/string.h>

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

class ConnectionShare;
class wxEvtHandler;

// Asks the sizes of the files off the GUI thread (several HEADs at a time)
// and posts them as its one and last notification, SizesKnown: one answer
// per URL as SizeQuery gives it. A stop ends the queries early; the
// notification still comes, so the owner can join. Its extractionBytes
// carry what extracting `archives` will write on disk: an archive that is whole on disk is measured there
// (UncompressThread::SpaceNeeded); of any other, the end records and the
// directory are read by range from the server (ZipDirectoryProbe) before a
// byte of it is downloaded. An archive whose directory cannot be read so (a
// server that ignores ranges, not a zip) counts 0, with a log line: the
// check before the extraction counts it then. `paths` are the local paths
// of the urls, by which the archives' volumes are found among them. With a
// share, the queries' connections are kept there for the download.
class SizeThread : public Thread {
public:
    SizeThread(const std::vector<wxString>& urls, wxEvtHandler* window,
               const std::vector<wxString>& archives = {}, std::shared_ptr<ConnectionShare> share = nullptr,
               const std::vector<wxString>& paths = {}, std::vector<std::vector<wxString>> mirrors = {});
    ~SizeThread() override;

    // One volume of an archive on the server, in order.
    struct Volume {
        wxString path;  // where it is downloaded to
        wxString url;
        uint64_t size = 0;
    };
    // The volumes of `archive` (a first volume ".001" and those after it,
    // else the file alone) among the local `paths`, with the urls and sizes
    // of the same index; empty when one is not among them or has no size.
    static std::vector<Volume> VolumesOf(const wxString& archive, const std::vector<wxString>& paths,
                                         const std::vector<wxString>& urls, const std::vector<double>& sizes);

protected:
    void Entry() override;

private:
    // What extracting the archive of these volumes writes beyond the files
    // of an earlier attempt in `folder`, from its directory read by range;
    // false (logged) when it cannot be read so.
    bool MeasureRemote(const wxString& archive, const std::vector<Volume>& volumes, uint64_t& bytes,
                       uint64_t& largest);
    // Bytes offset..offset+length of the volumes taken as one file.
    bool ReadRange(const std::vector<Volume>& volumes, uint64_t offset, uint64_t length, std::string& bytes,
                   std::string& problem);

    std::vector<wxString> urls;
    wxEvtHandler* window;
    std::vector<wxString> archives;
    std::shared_ptr<ConnectionShare> share;
    std::vector<wxString> paths;
    // Of each url, its other sources, asked when it gives no answer.
    std::vector<std::vector<wxString>> mirrors;
};
