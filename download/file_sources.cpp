#include "download/file_sources.h"

#include "download/download_item.h"

#include <string>
#include <vector>

void FileSources::TakeUp(const DownloadItem& item) {
    sources.reset();
    sourcesFor = nullptr;
    if (item.GetMirrors().empty()) return;
    std::vector<std::string> urls{item.GetUrl().utf8_string()};
    for (const wxString& mirror : item.GetMirrors()) urls.push_back(mirror.utf8_string());
    sources = std::make_unique<SourceSelector>(std::move(urls));
    sourcesFor = &item;
}

wxString FileSources::UrlOf(const DownloadItem& item, unsigned source) const {
    if (const SourceSelector* selector = Of(&item); selector && source < selector->Count())
        return wxString::FromUTF8(selector->Url(source));
    return item.GetUrl();
}
