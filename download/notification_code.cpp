#include "download/notification_code.h"

#include "download/overloaded.h"

int NotificationCode::Of(const RunNotification& notification) {
    return std::visit(Overloaded{
                          [](const DownloadDone&) { return kDownloadDone; },
                          [](const FileStarted&) { return kFileStarted; },
                          [](const FileContinued&) { return kFileContinued; },
                          [](const DownloadProgress&) { return kDownloadProgress; },
                          [](const DownloadPaused&) { return kDownloadPaused; },
                          [](const Reconnecting&) { return kReconnecting; },
                          [](const FileDone&) { return kFileDone; },
                          [](const DownloadStopped&) { return kDownloadStopped; },
                          [](const ExtractionStarted&) { return kExtractionStarted; },
                          [](const ExtractionProgress&) { return kExtractionProgress; },
                          [](const ExtractionStopped&) { return kExtractionStopped; },
                          [](const ExtractionDone&) { return kExtractionDone; },
                          [](const ExtractionFailed&) { return kExtractionFailed; },
                          [](const DownloadFailed&) { return kDownloadFailed; },
                          [](const SizesKnown&) { return kNone; },
                          // The window's own: no digits go out for it.
                          [](const DownloadHeld&) { return kNone; },
                      },
                      notification);
}
