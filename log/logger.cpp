#include "log/logger.h"

#include <wx/datetime.h>
#include <wx/log.h>
#include <wx/strconv.h>

namespace {
// The standard-error target the last closing logger left active, so the
// next one to close or open can delete it instead of leaking it.
wxLog* gFallback = nullptr;
}  // namespace

Logger::Logger() = default;

Logger::~Logger() {
    if (!file) return;
    try {
        // Hand the toolkit back to standard error before the file closes.
        wxLog* fallback = new wxLogStderr(stderr);
        wxLog* previous = wxLog::SetActiveTarget(fallback);
        if (previous == fileTarget || previous == gFallback) delete previous;
        gFallback = fallback;
        fileTarget = nullptr;
    } catch (...) {
    }
    std::lock_guard<std::mutex> guard(mutex);
    file.reset();
}

bool Logger::Open(const wxString& path) {
    std::lock_guard<std::mutex> guard(mutex);
    if (file) return false;
    std::FILE* f = std::fopen(path.fn_str(), "a+");
    if (!f) {
        wxLogError("can't open file '%s'", path);
        return false;
    }
    file.reset(f);
    // Toolkit messages (XML parse errors and the like) land in the same file
    // in the toolkit's own form, without a time stamp.
    fileTarget = new wxLogStderr(f);
    wxLog* previous = wxLog::SetActiveTarget(fileTarget);
    if (previous == gFallback) gFallback = nullptr;
    delete previous;
    wxLog::SetTimestamp(wxString());
    wxLog::EnableLogging(true);
    return true;
}

void Logger::ErrorLog(const wxString& message) { Write("[E] ", message); }
void Logger::WarnLog(const wxString& message) { Write("[W] ", message); }
void Logger::DebugLog(const wxString& message) { Write("[D] ", message); }

std::string Logger::FormatLine(const char* tag, const wxString& message) {
    wxString line = wxDateTime::Now().Format("%y%m%d %H:%M:%S");
    line += tag;
    line += message;
    if (!line.EndsWith("\n")) line += "\n";

    wxCharBuffer narrow = line.mb_str(wxConvLibc);
    if (narrow.length() > 0 || line.empty()) return std::string(narrow.data(), narrow.length());

    std::string ascii;
    ascii.reserve(line.length());
    for (wxUniChar c : line) ascii.push_back(c.IsAscii() ? static_cast<char>(c.GetValue()) : '_');
    return ascii;
}

void Logger::Write(const char* tag, const wxString& message) {
    if (!wxLog::IsLevelEnabled(wxLOG_Message, wxLOG_COMPONENT)) return;
    const std::string text = FormatLine(tag, message);
    std::lock_guard<std::mutex> guard(mutex);
    std::FILE* out = file ? file.get() : stderr;
    std::fwrite(text.data(), 1, text.size(), out);
    std::fflush(out);
}
