#pragma once

#include <wx/string.h>

#include <cstdint>

// A URL split into the pieces the HTTPS client needs. Everything empty and
// port 0 when the URL cannot be split.
struct UrlParts {
    wxString scheme;
    wxString host;
    wxString path;
    wxString extraInfo;  // query and fragment, with their leading '?' or '#'
    uint16_t port = 0;   // 443 for an https URL without a port, 80 for http
    wxString object;     // path + extraInfo
};
