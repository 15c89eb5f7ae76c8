#pragma once

#include "download/zip_archive.h"

#include <cstddef>
#include <set>
#include <string>

// The files that entries of an archive wrote into a folder, as a journal
// names them: whether one is still whole, and deleting them again.
class ExtractedFiles {
public:
    // The entry's file (or folder) is there with the entry's size and CRC.
    static bool StillOnDisk(const std::string& folder, const ZipArchive::Entry& entry);
    // Deletes the files of the entries numbered in `named` (in `zip`'s
    // directory order), then their folders that are left empty; answers how
    // many entries it went through. Names that would land outside the
    // folder are never touched.
    static size_t Remove(const std::string& folder, ZipArchive& zip, const std::set<size_t>& named);
};
