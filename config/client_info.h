#pragma once

#include <wx/string.h>

#include <cstdint>

// Client information carried by the seed start reports.
struct ClientInfo {
    int64_t computerId = 0;
    wxString language;
    wxString drive;
};
