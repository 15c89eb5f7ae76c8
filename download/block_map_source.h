#pragma once

#include "download/block_map.h"

#include <wx/string.h>

#include <cstdint>
#include <string>

// Where a file's block map comes from: its URL + ".blocks", read whole (up
// to three attempts), at most BlockMap::kMaxMapBytes, taken only when its
// SHA-256 is the configuration's "blocks" attribute and it maps a file of
// the size the file's server announced. The caller decides what
// a refused map means (a signed configuration fails the file before any of
// its bytes is written; an unsigned one checks it as a whole).
class BlockMapSource {
public:
    static std::string MapUrl(const wxString& fileUrl) { return (fileUrl + ".blocks").utf8_string(); }
    // Raises std::runtime_error "Block map refused : <map url> (<why>)".
    static BlockMap Fetch(const wxString& fileUrl, const std::string& attribute, uint64_t fileSize);
};
