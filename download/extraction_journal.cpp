/*
 * Keeps the record of finished entries and deleted volumes as appended lines, and rebuilds its
 * state from them. Open parses the text, drops what does not hold, rewrites the file if needed and
 * leaves a descriptor for appending. After that, Extracted collects entries in pending, Confirm
 * moves them to confirmed behind a sync, and Deleting records a volume. Confirm has to come before
 * Deleting, since a "v" line does not itself vouch for any entry.
 */
#include "download/extraction_journal.h"

#include "platform/file_replacer.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <sstream>
#include <unistd.h>

namespace {

const char kHeader[] = "brambleton-extraction 1 ";

// A read error other than an interruption ends the text like the end of the file: the caller gets
// what was read so far.
std::string ReadAll(int fd) {
    std::string text;
    char buffer[65536];
    for (;;) {
        const ssize_t n = ::read(fd, buffer, sizeof buffer);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        text.append(buffer, static_cast<size_t>(n));
    }
    return text;
}

// Takes plain digits only, so a sign or a space is refused. Eighteen digits at most stay below
// 2^64, so strtoull cannot overflow.
bool Number(const std::string& text, size_t& value) {
    if (text.empty() || text.size() > 18 || text.find_first_not_of("0123456789") != std::string::npos) return false;
    value = static_cast<size_t>(std::strtoull(text.c_str(), nullptr, 10));
    return true;
}

}  // namespace

// After a matching header, the lines "e 4", "s", "e 7" give confirmed {4} and unconfirmed {7}.
// goodBytes ends after the last line understood, so it is less than the text's length when a line
// is cut or unknown.
ExtractionJournal::Read ExtractionJournal::Parse(const std::string& text, const std::string& header,
                                                 bool prefixOnly) {
    Read read;
    size_t at = 0;
    bool first = true;
    for (;;) {
        const size_t end = text.find('\n', at);
        if (end == std::string::npos) break;  // a line cut short by a kill
        const std::string line = text.substr(at, end - at);
        if (first) {
            if (prefixOnly ? line.compare(0, header.size(), header) != 0 : line != header) return Read{};
            read.matches = true;
            first = false;
        } else {
            size_t number = 0;
            if (line == "s") {
                read.confirmed.insert(read.unconfirmed.begin(), read.unconfirmed.end());
                read.unconfirmed.clear();
            } else if (line.compare(0, 2, "e ") == 0 && Number(line.substr(2), number)) {
                read.unconfirmed.push_back(number);
            } else if (line.compare(0, 2, "v ") == 0 && Number(line.substr(2), number)) {
                // Counts without an "s" after it, because Deleting syncs the line itself.
                read.deleted.insert(number);
            } else {
                break;  // what follows cannot be trusted
            }
        }
        at = end + 1;
        read.goodBytes = at;
    }
    return read;
}

std::set<size_t> ExtractionJournal::DeletedVolumes(const std::string& path, const std::string& identity) {
    UniqueFd in(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
    if (in.Get() < 0) return {};
    // The space after the identity keeps "ab" from matching a journal of "abc".
    return Parse(ReadAll(in.Get()), kHeader + identity + " ", true).deleted;
}

std::set<size_t> ExtractionJournal::AllNamed(const std::string& path) {
    UniqueFd in(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
    std::set<size_t> named;
    if (in.Get() < 0) return named;
    const std::string text = ReadAll(in.Get());
    // Skips the header unread, whichever archive it names. Unlike Parse, the loop passes over
    // lines it does not know and goes on.
    size_t at = text.find('\n');
    while (at != std::string::npos) {
        const size_t end = text.find('\n', at + 1);
        if (end == std::string::npos) break;
        size_t number = 0;
        const std::string line = text.substr(at + 1, end - at - 1);
        if (line.compare(0, 2, "e ") == 0 && Number(line.substr(2), number)) named.insert(number);
        at = end;
    }
    return named;
}

bool ExtractionJournal::Open(const std::string& path_, const std::string& identity, const std::string& directory,
                             const std::function<bool(size_t)>& stillGood, std::string& problem) {
    path = path_;
    std::string text;
    {
        UniqueFd in(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
        if (in.Get() >= 0) text = ReadAll(in.Get());
    }
    const std::string header = kHeader + identity + " " + directory;
    Read read = Parse(text, header, false);
    changed = !read.matches && !Parse(text, kHeader + identity + " ", true).deleted.empty();
    startedOver = !read.matches && !text.empty();
    confirmed = std::move(read.confirmed);
    deleted = std::move(read.deleted);
    unconfirmed.clear();
    // A repeated or failed entry makes this list shorter than the one read, which triggers the
    // rewrite below.
    for (size_t entry : read.unconfirmed)
        if (!confirmed.count(entry) && stillGood(entry)) unconfirmed.push_back(entry);
    pending = unconfirmed;
    // Written anew when anything in it would not hold: another archive's
    // lines, entries that are no longer good, a cut line. In one step, so
    // that a kill keeps either form.
    if (!read.matches || unconfirmed.size() != read.unconfirmed.size() || read.goodBytes != text.size()) {
        std::string lines = header + "\n";
        // Confirmed entries go before the "s" and the others after it, so that parsing the new
        // text gives the same two sets.
        if (!confirmed.empty()) {
            for (size_t entry : confirmed) lines += "e " + std::to_string(entry) + "\n";
            lines += "s\n";
        }
        for (size_t volume : deleted) lines += "v " + std::to_string(volume) + "\n";
        for (size_t entry : unconfirmed) lines += "e " + std::to_string(entry) + "\n";
        const wxString failure = FileReplacer::Replace(wxString::FromUTF8(path), lines.data(), lines.size(), 0644);
        if (!failure.empty()) {
            problem = std::string(failure.utf8_str());
            return false;
        }
    }
    // Opened after the rewrite, so that lines go to the file now at the path. O_CREAT is not
    // needed: a missing journal reads as empty text, matches no header and was written above.
    fd = UniqueFd(::open(path.c_str(), O_WRONLY | O_APPEND | O_CLOEXEC));
    if (fd.Get() < 0) {
        problem = std::strerror(errno);
        return false;
    }
    return true;
}

bool ExtractionJournal::Append(const std::string& line, bool sync) {
    if (fd.Get() < 0) return false;
    size_t done = 0;
    while (done < line.size()) {
        const ssize_t n = ::write(fd.Get(), line.data() + done, line.size() - done);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        done += static_cast<size_t>(n);
    }
    return !sync || ::fdatasync(fd.Get()) == 0;
}

bool ExtractionJournal::Extracted(size_t entry) {
    if (!Append("e " + std::to_string(entry) + "\n", false)) return false;
    pending.push_back(entry);
    return true;
}

// The files are synced before the "s" is written; the other way round, a power cut could leave
// entries marked as confirmed whose data was lost. On failure pending is kept, so a later call can
// still confirm them. Unconfirmed() stays as Open left it.
bool ExtractionJournal::Confirm(const std::string& folder) {
    UniqueFd dir(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (dir.Get() < 0 || ::syncfs(dir.Get()) != 0) return false;
    if (!Append("s\n", true)) return false;
    confirmed.insert(pending.begin(), pending.end());
    pending.clear();
    return true;
}

bool ExtractionJournal::Deleting(size_t volume) {
    if (!Append("v " + std::to_string(volume) + "\n", true)) return false;
    deleted.insert(volume);
    return true;
}

void ExtractionJournal::Remove() {
    fd.Close();
    ::unlink(path.c_str());
}
