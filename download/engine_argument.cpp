/*
 * Splits one text into a URL and its marked suffixes, and refuses the whole text at the first bad
 * one. Parse walks from marker to marker: NextMarker bounds each value, the switch checks and
 * stores it, and mirrors are gathered to be judged together at the end against the URL.
 */
#include "download/engine_argument.h"

#include "config/mirror_list.h"
#include "download/sha256_hasher.h"

#include <array>

namespace {
// The positions are the case numbers in Parse's switch, with "@mirror:" as its default, so both
// change together.
const std::array<const char*, 4> kMarkers = {"@size:", "@sha256:", "@blocks:", "@mirror:"};

// Where the next marker starts at or after from, and which one it is.
size_t NextMarker(const wxString& text, size_t from, size_t* which) {
    // Stays npos when no marker is left, and *which then keeps its old value.
    size_t nearest = wxString::npos;
    for (size_t i = 0; i < kMarkers.size(); ++i) {
        const size_t at = text.find(kMarkers[i], from);
        if (at != wxString::npos && (nearest == wxString::npos || at < nearest)) {
            nearest = at;
            *which = i;
        }
    }
    return nearest;
}

std::optional<EngineArgument> Refuse(std::string* reason, const wxString& why) {
    if (reason) *reason = why.utf8_string();
    return std::nullopt;
}

bool Digest(const wxString& value, wxString& target) {
    // A target already filled means the suffix came twice.
    if (!target.empty() || !Sha256Hasher::IsHexDigest(value.ToStdString())) return false;
    target = value.Lower();
    return true;
}
}  // namespace

std::optional<EngineArgument> EngineArgument::Parse(const wxString& text, std::string* reason) {
    EngineArgument argument;
    size_t which = 0;
    size_t at = NextMarker(text, 0, &which);
    argument.url = text.Left(at);
    if (argument.url.empty()) return Refuse(reason, "no URL before its suffixes: " + text);
    // A separate flag, because "@size:0" is accepted and a size of 0 could not reveal a repeat.
    bool sized = false;
    std::vector<wxString> mirrors;
    while (at != wxString::npos) {
        // Saved first, because the next search overwrites which.
        const size_t marker = which;
        const size_t start = at + wxStrlen(kMarkers[marker]);
        at = NextMarker(text, start, &which);
        // In "u@v@size:12@sha256:..." the marker is at 3, the value starts at 9 and the next
        // marker is at 11, giving "12".
        const wxString value = text.Mid(start, at == wxString::npos ? wxString::npos : at - start);
        const wxString suffix = wxString(kMarkers[marker]) + value;
        bool good = true;
        switch (marker) {
            case 0: {
                unsigned long long size = 0;
                // The digit test keeps out signs and blanks; the conversion fails on overflow.
                good = !sized && !value.empty() && value.find_first_not_of("0123456789") == wxString::npos &&
                       value.ToULongLong(&size);
                argument.size = size;
                sized = true;
                break;
            }
            case 1: good = Digest(value, argument.sha256); break;
            case 2: good = Digest(value, argument.blocks); break;
            default:
                // Blanks separate the mirrors in the joined list below, so none may hold one.
                good = !value.empty() && value.find_first_of(" \t") == wxString::npos;
                mirrors.push_back(value);
                break;
        }
        if (!good) return Refuse(reason, "not a valid or a repeated suffix: " + suffix);
    }
    wxString joined;
    for (const wxString& mirror : mirrors) joined += mirror + " ";
    MirrorList::Result list = MirrorList::Parse(joined, argument.url);
    if (!list.skipped.empty()) return Refuse(reason, "mirror refused: " + list.skipped.front());
    argument.mirrors = std::move(list.mirrors);
    return argument;
}
