#pragma once

#include "download/run_notification.h"

// The digits a notification goes out of the process as: the seed reports'
// "SeedStatus" and the engine driver's lines carry them, so they stay as
// they are. SizesKnown never leaves the process: kNone.
class NotificationCode {
public:
    static constexpr int kDownloadDone = 0;
    static constexpr int kFileStarted = 1;
    static constexpr int kFileContinued = 2;
    static constexpr int kDownloadProgress = 3;
    static constexpr int kDownloadPaused = 10;
    static constexpr int kReconnecting = 11;
    static constexpr int kFileDone = 20;
    static constexpr int kDownloadStopped = 21;
    static constexpr int kExtractionStarted = 25;
    static constexpr int kExtractionProgress = 26;
    static constexpr int kExtractionStopped = 27;
    static constexpr int kExtractionDone = 28;
    static constexpr int kExtractionFailed = 29;
    static constexpr int kDownloadFailed = 30;
    static constexpr int kNone = -1;

    static int Of(const RunNotification& notification);
};
