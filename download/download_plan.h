#pragma once

#include "download/download_item.h"

#include <wx/string.h>

#include <cstdint>
#include <vector>

struct ResumeEntry;

// Turns the files to fetch (the resume record's entries) and the sizes the
// servers announced into the items the download worker walks. The window
// and the headless driver build their downloads through it alike.
class DownloadPlan {
public:
    // A listed size: a signed decimal after optional blanks and sign, read
    // up to the first other character (saturating, like strtoll). hasDigits
    // tells whether any digit was there at all: an empty or non-numeric
    // text knows no size.
    static int64_t ParseListedSize(const wxString& text, bool* hasDigits = nullptr);

    // One item per entry, in order. An announced size above 0 is the size;
    // otherwise (no answer, no length) the entry's listed size (`hash`)
    // stands in, and a file whose size nobody knows is named in `unknown`
    // (and logged) because it can neither be fetched nor counted complete.
    DownloadPlan(const std::vector<ResumeEntry>& entries, const std::vector<double>& announced);

    DownloadItemList& Items() { return items; }
    // Bytes still to fetch over every item.
    uint64_t BytesToFetch() const { return bytesToFetch; }
    const std::vector<wxString>& Unknown() const { return unknown; }

private:
    DownloadItemList items;
    uint64_t bytesToFetch = 0;
    std::vector<wxString> unknown;
};
