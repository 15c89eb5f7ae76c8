#include "download/block_map_source.h"

#include "net/document_source.h"

#include <stdexcept>
#include <vector>

BlockMap BlockMapSource::Fetch(const wxString& fileUrl, const std::string& attribute) {
    const std::string url = MapUrl(fileUrl);
    std::vector<char> bytes;
    try {
        // The fetch's own size cap takes BlockMap::kMaxMapBytes once the
        // capped whole fetch is there; until then the length is checked after.
        bytes = DocumentSource::Read(wxString::FromUTF8(url), false, DocumentSource::LastFailure::Rethrow);
    } catch (const std::runtime_error& error) {
        throw std::runtime_error("Block map refused : " + url + " (" + error.what() + ")");
    }
    // Fetch ends the bytes with a zero of its own.
    if (!bytes.empty() && bytes.back() == '\0') bytes.pop_back();
    std::string reason;
    std::optional<BlockMap> map =
        BlockMap::ParseChecked(std::string_view(bytes.data(), bytes.size()), attribute, &reason);
    if (!map) throw std::runtime_error("Block map refused : " + url + " (" + reason + ")");
    return std::move(*map);
}
