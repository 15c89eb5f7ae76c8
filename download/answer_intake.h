#pragma once

#include "download/download_item.h"
#include "download/time_checker.h"
#include "net/curler.h"

#include <wx/string.h>

#include <cstddef>

class Connection;
class ConnectionSet;
class CrashStateWriter;
class FileSources;
class RatePacer;
class RetryOrchestrator;
class RunFigures;
class wxEvtHandler;

// Takes the answers of the run's transfers: decides on an answer's first
// block whether it may be written at its connection's range
// (HttpAnswerCheck), writes its bytes within the range and the speed limit,
// tells the parts that count them, and judges an ended transfer. The
// download thread's alone; the write callback runs inside libcurl on it.
class AnswerIntake {
public:
    AnswerIntake(ConnectionSet& connections, RatePacer& pacer, CrashStateWriter& crashState, FileSources& sources,
                 RunFigures& figures, RetryOrchestrator& retries, DownloadItemList& items, wxEvtHandler* window);
    AnswerIntake(const AnswerIntake&) = delete;
    AnswerIntake& operator=(const AnswerIntake&) = delete;

    // libcurl's write callback; the target is the Connection, whose owner
    // is this.
    static size_t OnWrite(char* data, size_t size, size_t count, void* connection);

    // Why the connection's ended transfer did not complete its range; empty
    // when it did.
    wxString Judge(Connection& connection, CURLcode result);
    // Ends the run when the connection's answer showed another version of
    // the file or its bytes could not be written: no other try can mend it.
    static void EndIfFatal(const Connection& connection);

private:
    size_t Write(Connection& connection, const char* data, size_t length);
    // Decides, on the first block of an answer, whether it may be written
    // at the connection's range.
    bool AcceptResponse(Connection& connection);

    ConnectionSet& connections;
    RatePacer& pacer;
    CrashStateWriter& crashState;
    FileSources& sources;
    RunFigures& figures;
    RetryOrchestrator& retries;
    DownloadItemList& items;
    wxEvtHandler* window;
    // DownloadProgress at most every 200 ms.
    TimeChecker throttle{200};
};
