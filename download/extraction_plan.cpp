#include "download/extraction_plan.h"

#include "log/c_handle.h"

#include "download/entry_extractor.h"

#include <glib.h>

#include <algorithm>
#include <functional>
#include <memory>

namespace {

using GText = CHandle<gchar, g_free>;

}  // namespace

std::string ExtractionPlan::FoldName(const std::string& name) {
    // Compatibility decomposition and case folding together meet every
    // folding that file systems do (NTFS and exFAT fold case, ext4 casefold
    // and APFS normalise too); folding more than a disk does only puts
    // more entries into one job.
    if (g_utf8_validate(name.data(), static_cast<gssize>(name.size()), nullptr)) {
        GText normal(g_utf8_normalize(name.data(), static_cast<gssize>(name.size()), G_NORMALIZE_ALL));
        if (normal) {
            GText folded(g_utf8_casefold(normal.get(), -1));
            if (folded) return folded.get();
        }
    }
    // Names in an 8-bit code page: only their ASCII letters are known.
    std::string folded = name;
    for (char& c : folded)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    return folded;
}

void ExtractionPlan::Add(const std::string& original, uint64_t size, const unz64_file_pos& position) {
    Item item;
    item.position = position;
    item.size = size;
    item.folders = folderHashes.size();
    // An unsafe name is skipped without touching the disk: it meets nothing.
    if (!EntryExtractor::IsUnsafeName(original)) {
        // The path as the extractor walks it: either separator, empty and
        // "." folder components left out; compared as a folding file
        // system compares it, so that names which differ only in case
        // meet too.
        const std::string name = FoldName(original);
        std::string path;
        size_t start = 0;
        for (;;) {
            size_t end = name.find_first_of("/\\", start);
            if (end == std::string::npos) break;
            const std::string part = name.substr(start, end - start);
            start = end + 1;
            if (part.empty() || part == ".") continue;
            if (!path.empty()) path += '/';
            path += part;
            const size_t hash = std::hash<std::string>()(path);
            folderHashes.push_back(hash);
            folderPaths.insert(hash);
        }
        const std::string leaf = name.substr(start);
        if (!leaf.empty()) {
            item.file = std::hash<std::string>()(path.empty() ? leaf : path + '/' + leaf);
            item.names = true;
            ++fileUses[item.file];
        }
    }
    item.folderCount = folderHashes.size() - item.folders;
    entries.push_back(item);
}

void ExtractionPlan::Close() {
    struct Job {
        size_t first;  // index into order
        size_t count;
        uint64_t size;
    };
    std::vector<Job> jobs;
    std::vector<size_t> meeting;  // entries that meet another, in archive order
    uint64_t meetingSize = 0;
    size_t meetingAt = 0;  // the single jobs before the meeting entries' first one
    order.clear();
    order.reserve(entries.size());
    for (size_t i = 0; i < entries.size(); ++i) {
        const Item& item = entries[i];
        // A file meets another entry when its name is used twice or as a
        // folder; a folder on an entry's path meets a file of that name.
        bool meets = item.names && (fileUses[item.file] > 1 || folderPaths.count(item.file) > 0);
        for (size_t f = item.folders; !meets && f < item.folders + item.folderCount; ++f)
            meets = fileUses.count(folderHashes[f]) > 0;
        if (meets) {
            if (meeting.empty()) meetingAt = jobs.size();
            meeting.push_back(i);
            meetingSize += item.size;
        } else {
            jobs.push_back({order.size(), 1, item.size});
            order.push_back(i);
        }
    }
    if (!meeting.empty()) {
        jobs.insert(jobs.begin() + static_cast<std::ptrdiff_t>(meetingAt), {order.size(), meeting.size(), meetingSize});
        order.insert(order.end(), meeting.begin(), meeting.end());
    }
    std::stable_sort(jobs.begin(), jobs.end(), [](const Job& a, const Job& b) {
        const bool bigA = a.size >= kBig, bigB = b.size >= kBig;
        if (bigA != bigB) return bigA;
        return bigA && a.size > b.size;
    });
    std::vector<size_t> arranged;
    arranged.reserve(order.size());
    jobStarts.clear();
    for (const Job& job : jobs) {
        jobStarts.push_back(arranged.size());
        arranged.insert(arranged.end(), order.begin() + static_cast<std::ptrdiff_t>(job.first),
                        order.begin() + static_cast<std::ptrdiff_t>(job.first + job.count));
    }
    jobStarts.push_back(arranged.size());
    order.swap(arranged);
    // Only the positions are needed from here on.
    folderHashes = {};
    fileUses = {};
    folderPaths = {};
}

std::vector<size_t> ExtractionPlan::JobEntries(size_t job) const {
    return std::vector<size_t>(order.begin() + static_cast<std::ptrdiff_t>(jobStarts[job]),
                               order.begin() + static_cast<std::ptrdiff_t>(jobStarts[job + 1]));
}
