/*
 * Checks what an extraction wrote against the archive's entries, and deletes it again. Both
 * methods turn an entry's name into a path below the folder in the same way and pass over names
 * the extractor refuses. The check compares kind, size and CRC. The deletion walks the archive's
 * directory once, removing files as it goes and gathering folders, which go last because rmdir
 * takes only empty ones.
 */
#include "download/extracted_files.h"

#include "core/app_services.h"
#include "download/entry_extractor.h"
#include "log/logger.h"
#include "platform/unique_fd.h"

#include <wx/string.h>

#include <zlib.h>

#include <algorithm>
#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace {

// Either separator may stand in an archive name: "a\b.txt" becomes "a/b.txt", the path the
// extractor walks.
std::string Relative(const std::string& name) {
    std::string relative = name;
    std::replace(relative.begin(), relative.end(), '\\', '/');
    return relative;
}

}  // namespace

bool ExtractedFiles::StillOnDisk(const std::string& folder, const ZipArchive::Entry& entry) {
    // A name the extraction refuses was never written: nothing of it is
    // looked at outside the folder.
    if (EntryExtractor::IsUnsafeName(entry.name)) return false;
    const std::string relative = Relative(entry.name);
    if (relative.empty() || relative.back() == '/') {
        struct stat info;
        return ::stat((folder + "/" + relative).c_str(), &info) == 0 && S_ISDIR(info.st_mode);
    }
    const std::string path = folder + "/" + relative;
    struct stat info;
    // The size is compared before any reading, so a file cut short fails without its CRC being
    // computed. lstat looks at a link itself, which then fails the regular-file test.
    if (::lstat(path.c_str(), &info) != 0 || !S_ISREG(info.st_mode) ||
        static_cast<uint64_t>(info.st_size) != entry.info.uncompressed_size)
        return false;
    const UniqueFd file(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW));
    if (file.Get() < 0) return false;
    std::vector<char> buffer(1 << 20);
    // Starts from zlib's initial value, 0, which is also the CRC of no bytes: an empty file passes
    // when its entry's CRC is 0.
    uLong crc = crc32(0L, Z_NULL, 0);
    bool good = true;
    for (;;) {
        const ssize_t n = ::read(file.Get(), buffer.data(), buffer.size());
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) good = false;
        if (n <= 0) break;
        crc = crc32(crc, reinterpret_cast<const Bytef*>(buffer.data()), static_cast<uInt>(n));
    }
    return good && crc == entry.info.crc;
}


size_t ExtractedFiles::Remove(const std::string& folder, ZipArchive& zip, const std::set<size_t>& named) {
    unz_global_info64 global;
    if (unzGetGlobalInfo64(zip.Handle(), &global) != UNZ_OK || unzGoToFirstFile(zip.Handle()) != UNZ_OK) return 0;
    std::vector<std::string> folders;
    size_t removed = 0;
    for (ZPOS64_T i = 0; i < global.number_entry; ++i) {
        ZipArchive::Entry entry;
        if (!zip.ReadCurrentEntry(entry)) break;
        if (named.count(static_cast<size_t>(i)) && !EntryExtractor::IsUnsafeName(entry.name)) {
            // "a/b/c.txt" is unlinked as a file, then puts "a/b" and "a" on the folder list.
            std::string relative = Relative(entry.name);
            while (!relative.empty() && relative.back() == '/') relative.pop_back();
            const std::string path = folder + "/" + relative;
            struct stat info;
            if (::lstat(path.c_str(), &info) == 0 && S_ISDIR(info.st_mode))
                folders.push_back(path);
            else if (::unlink(path.c_str()) != 0 && errno != ENOENT)
                AppServices::GetLogger()->ErrorLog("Fail to delete extracted file : " + wxString::FromUTF8(path));
            // Counts the entry even when its file was already gone or could not be deleted.
            ++removed;
            // The folders on its way, made for it.
            for (size_t slash = relative.rfind('/'); slash != std::string::npos && slash > 0;
                 slash = relative.rfind('/', slash - 1))
                folders.push_back(folder + "/" + relative.substr(0, slash));
        }
        if (i + 1 < global.number_entry && unzGoToNextFile(zip.Handle()) != UNZ_OK) break;
    }
    // Deepest first; one that holds something else stays.
    std::sort(folders.begin(), folders.end(),
              [](const std::string& a, const std::string& b) { return a.size() > b.size(); });
    folders.erase(std::unique(folders.begin(), folders.end()), folders.end());
    // A child's path is longer than its parent's, so sorting by length empties "a" of "a/b" before
    // "a" is tried.
    for (const std::string& path : folders) ::rmdir(path.c_str());
    return removed;
}
