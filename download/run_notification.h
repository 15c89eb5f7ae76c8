#pragma once

#include "download/download_done.h"
#include "download/download_failed.h"
#include "download/download_held.h"
#include "download/download_paused.h"
#include "download/download_progress.h"
#include "download/download_stopped.h"
#include "download/extraction_done.h"
#include "download/extraction_failed.h"
#include "download/extraction_progress.h"
#include "download/extraction_started.h"
#include "download/extraction_stopped.h"
#include "download/file_continued.h"
#include "download/file_done.h"
#include "download/file_started.h"
#include "download/reconnecting.h"
#include "download/sizes_known.h"

#include <type_traits>
#include <variant>

// What the workers tell their owner, one type per notification. The digits
// that go out of the process for them are NotificationCode's.
using RunNotification =
    std::variant<FileStarted, FileContinued, DownloadProgress, Reconnecting, DownloadPaused, FileDone, DownloadDone,
                 DownloadStopped, DownloadFailed, ExtractionStarted, ExtractionProgress, ExtractionStopped,
                 ExtractionDone, ExtractionFailed, SizesKnown, DownloadHeld>;

// The figures a notification carries; null for SizesKnown.
inline const TransferFigures* FiguresOf(const RunNotification& notification) {
    return std::visit(
        [](const auto& n) -> const TransferFigures* {
            if constexpr (std::is_same_v<std::decay_t<decltype(n)>, SizesKnown>) return nullptr;
            else return &n.figures;
        },
        notification);
}
