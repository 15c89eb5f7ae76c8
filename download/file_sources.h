#pragma once

#include "download/source_selector.h"

#include <wx/string.h>

#include <memory>

class DownloadItem;

// The sources of the file under way when it has mirrors: its SourceSelector,
// kept for that file alone. The download thread's alone.
class FileSources {
public:
    // Takes up item's sources (none without mirrors); the last file's go.
    void TakeUp(const DownloadItem& item);
    // The selector of item's sources; nullptr when item is not the file
    // taken up or has no mirrors.
    SourceSelector* Of(const DownloadItem* item) const { return item && item == sourcesFor ? sources.get() : nullptr; }
    // The URL of item's source number source; its first URL when item has
    // no such source.
    wxString UrlOf(const DownloadItem& item, unsigned source) const;

private:
    std::unique_ptr<SourceSelector> sources;
    const DownloadItem* sourcesFor = nullptr;
};
