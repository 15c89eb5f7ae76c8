#include "download/block_map_source.h"

#include "net/document_source.h"

#include <stdexcept>
#include <vector>

BlockMap BlockMapSource::Fetch(const wxString& fileUrl, const std::string& attribute, uint64_t fileSize) {
    const std::string url = MapUrl(fileUrl);
    std::vector<char> bytes;
    try {
        // A map over the cap ends the fetch as soon as it is known.
        bytes = DocumentSource::Read(wxString::FromUTF8(url), false, DocumentSource::LastFailure::Rethrow, nullptr,
                                     nullptr, BlockMap::kMaxMapBytes);
    } catch (const std::runtime_error& error) {
        throw std::runtime_error("Block map refused : " + url + " (" + error.what() + ")");
    }
    // Fetch ends the bytes with a zero of its own.
    if (!bytes.empty() && bytes.back() == '\0') bytes.pop_back();
    std::string reason;
    std::optional<BlockMap> map =
        BlockMap::ParseChecked(std::string_view(bytes.data(), bytes.size()), attribute, &reason);
    if (!map) throw std::runtime_error("Block map refused : " + url + " (" + reason + ")");
    if (map->FileSize() != fileSize)
        throw std::runtime_error("Block map refused : " + url + " (it maps " + std::to_string(map->FileSize()) +
                                 " bytes, the file has " + std::to_string(fileSize) + ")");
    return std::move(*map);
}
