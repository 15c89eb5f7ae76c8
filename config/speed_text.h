#pragma once

#include <wx/string.h>

#include <cstdint>

// The download speed limit as the player writes and reads it.
//
// Written form (command line "--max-speed RATE"): "0" or "unlimited" for no
// limit, otherwise a decimal number with an optional fraction, then an
// optional unit and an optional "/s": "B" (bytes, the default), "K", "KB"
// or "KiB" (1024 bytes), "M", "MB" or "MiB" (1024 KB), "G", "GB" or "GiB"
// (1024 MB). Letters in any case, blanks around the unit allowed. So "2MB",
// "2 MB/s" and "2097152" are the same limit; "1.5M" is 1572864 bytes per
// second. Units are 1024-based like the sizes the window shows.
class SpeedText {
public:
    // Bytes per second (0: no limit). False, out unchanged, for text that is
    // not a rate, a rate below one byte per second, or one above 1 TB/s.
    static bool Parse(const wxString& text, uint64_t& bytesPerSecond);
    // "2 MB/s", "500 KB/s", "1.5 MB/s", "700 B/s"; "" for 0.
    static wxString Format(uint64_t bytesPerSecond);
};
