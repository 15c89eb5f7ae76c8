#pragma once

#include <wx/string.h>

#include <cstdint>
#include <string>

// The highest release of the signed documents that this configuration has
// accepted, kept in the work folder ("signed_release.txt") so that a start
// never takes an older one again:
//
//   release: 12
//   configuration: <SHA-256 of the configuration's signed bytes>
//   texts: <SHA-256 of the language texts' signed bytes>
//
// The digests are of everything each signature covers (SignedRelease), so
// a second, different signing of the same release is told apart.
struct ReleaseRecord {
    uint64_t release = 0;
    std::string configurationDigest;
    std::string textsDigest;

    static constexpr const char* kFileName = "signed_release.txt";

    // Reads the record at path. A missing file is a first start: true with
    // found false. False with problem set when the file is there but cannot
    // be read or is not a record.
    static bool Load(const wxString& path, ReleaseRecord& record, bool& found, std::string& problem);
    // Replaces the file whole (written beside it, synced, renamed); empty on
    // success, else why not.
    wxString Save(const wxString& path) const;
};
