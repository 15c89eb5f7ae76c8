#pragma once

// What a worker event reports. The numbers are part of the system's
// interfaces: the seed reports and the log carry them as they are.
enum class StatusCode : int {
    AllDownloaded = 0,       // every file is on disk and checked
    FileStarts = 1,          // a file starts from its first byte
    FileContinues = 2,       // a file continues, or the download resumes
    Progress = 3,            // download progress, at most every 200 ms
    Paused = 10,             // the download was paused
    Reconnecting = 11,       // the server or the network is gone; message holds the seconds to the next try
    FileDone = 20,           // one file is complete
    DownloadStopped = 21,    // the download worker ended on a stop or a failure
    ExtractionStarts = 25,   // extraction starts
    ExtractionProgress = 26, // extraction progress
    ExtractionStopped = 27,  // the extraction worker ended on a stop
    ExtractionDone = 28,     // every entry written and checked
    ExtractionFailed = 29,   // an entry, an archive or the free space failed; message holds the text key
    Failure = 30,            // the download cannot go on; message holds the text key
};

inline int ToInt(StatusCode code) { return static_cast<int>(code); }
