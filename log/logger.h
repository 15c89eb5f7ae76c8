#pragma once

#include "log/c_handle.h"

#include <wx/string.h>

#include <cstdio>
#include <memory>
#include <mutex>

class wxLog;

// The daily log: one line per record, "%y%m%d %H:%M:%S" then "[E] ", "[W] "
// or "[D] " then the message, flushed per line. Records may come from any
// thread; they are written at once under a lock, so a worker's failure is on
// disk before its event reaches the window. Before Open (and after the
// Logger is gone) records go to standard error.
class Logger {
public:
    Logger();
    ~Logger();
    Logger(const Logger&) = delete;
    Logger& operator=(const Logger&) = delete;

    // Opens the file for appending; false when already open or on failure.
    bool Open(const wxString& path);

    void ErrorLog(const wxString& message);
    void WarnLog(const wxString& message);
    void DebugLog(const wxString& message);

    // Builds one record line (without writing it): timestamp, tag, message,
    // a line feed unless the message already ends with one; converted to the
    // locale's narrow encoding, or ASCII with '_' when it cannot be.
    static std::string FormatLine(const char* tag, const wxString& message);

private:
    void Write(const char* tag, const wxString& message);

    std::mutex mutex;
    CHandle<std::FILE, std::fclose> file;
    wxLog* fileTarget = nullptr;  // the toolkit's own messages go to the same file
};
