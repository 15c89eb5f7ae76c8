#include "download/notification_line.h"

#include "download/notification_code.h"
#include "download/overloaded.h"

NotificationLine NotificationLine::Of(const RunNotification& notification) {
    NotificationLine line;
    line.code = NotificationCode::Of(notification);
    if (const TransferFigures* figures = FiguresOf(notification)) line.figures = *figures;
    line.event = "download_status";
    std::visit(Overloaded{
                   [&](const FileStarted&) {},
                   [&](const FileContinued&) {},
                   [&](const DownloadProgress&) {},
                   [&](const DownloadPaused&) {},
                   [&](const DownloadHeld&) { line.event = "download_held"; },
                   [&](const Reconnecting& n) { line.message = wxString::Format("%lld", n.seconds); },
                   [&](const FileDone& n) { line.message = n.figures.fileUrl; },
                   [&](const DownloadFailed& n) {
                       line.message = n.key;
                       line.detail = n.detail;
                   },
                   [&](const DownloadDone&) {
                       line.event = "download_complete";
                       line.last = true;
                   },
                   [&](const DownloadStopped&) {
                       line.event = "download_stopped";
                       line.last = true;
                   },
                   [&](const ExtractionStarted& n) {
                       line.event = "uncompress_status";
                       line.message = n.label;
                   },
                   [&](const ExtractionProgress& n) {
                       line.event = "uncompress_status";
                       line.message = n.label;
                   },
                   [&](const ExtractionStopped& n) {
                       line.event = "uncompress_stopped";
                       line.message = n.label;
                       line.last = true;
                   },
                   [&](const ExtractionDone& n) {
                       line.event = "uncompress_complete";
                       line.message = n.label;
                       line.last = true;
                   },
                   [&](const ExtractionFailed& n) {
                       line.event = "uncompress_complete";
                       line.message = n.key;
                       line.detail = n.detail;
                       line.last = true;
                   },
                   [&](const SizesKnown&) {
                       line.event = "sizes_known";
                       line.last = true;
                   },
               },
               notification);
    return line;
}
