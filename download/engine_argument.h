#pragma once

#include <wx/string.h>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

// One file as the engine driver is given it:
//   URL[@size:N][@sha256:HEX][@blocks:HEX][@mirror:URL2]...
// The suffixes may come in any order; "@mirror:" may repeat, the others
// not. Only these markers end the URL, so a URL that holds another "@"
// stays whole.
struct EngineArgument {
    wxString url;
    uint64_t size = 0;  // 0: none given (the size query answers)
    wxString sha256;    // lower case, or empty
    wxString blocks;    // lower case, or empty
    std::vector<wxString> mirrors;

    // Nothing, with *reason, for a suffix without a valid value (a digest
    // that is not 64 hexadecimal digits, a size that is not a number, a
    // mirror that is not an http or https URL), a repeated suffix or an
    // empty URL.
    static std::optional<EngineArgument> Parse(const wxString& text, std::string* reason);
};
