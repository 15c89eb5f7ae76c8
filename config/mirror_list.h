#pragma once

#include <wx/string.h>

#include <cstddef>
#include <vector>

// The extra sources of one package file, from the space-separated URLs of
// its "mirrors" attribute. Only absolute http and https URLs are kept: any
// other is skipped, never refused, because mirrors are extras (a reader
// that knows no mirrors downloads the file from its first URL alone), so
// one address this program cannot use must cost that address, not the
// player's whole install; a skipped one is never contacted. Copies of the
// first URL or of an earlier mirror and those past kMaxMirrors are skipped
// too. Each skip comes with its reason, for the log.
class MirrorList {
public:
    // With the first URL, at most 16 sources per file.
    static constexpr size_t kMaxMirrors = 15;

    struct Result {
        std::vector<wxString> mirrors;
        std::vector<wxString> skipped;  // "<url> (<why>)"
    };

    static Result Parse(const wxString& attribute, const wxString& firstUrl);
};
