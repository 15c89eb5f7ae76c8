// What each run notification becomes outside the process, without a server:
// its digits, the seed reports it calls for (while the run goes on and once
// it was asked to stop), what those reports say of it, and the line the
// engine driver prints for it.

#include "config/client_info.h"
#include "download/notification_code.h"
#include "download/notification_line.h"
#include "download/run_notification.h"
#include "seed/seed_report_builder.h"
#include "seed/seed_reporter.h"

#include <gtest/gtest.h>
#include <json/value.h>

#include <optional>
#include <string>

namespace {

using Kind = SeedSender::Kind;

// Total size and done, speed, file size and done, URL, group.
TransferFigures Figures() { return {5000, 1200, 300, 3000, 700, "http://127.0.0.1/pkg/game.zip.001", "group-9"}; }

TEST(NotificationCodeTest, EachNotificationKeepsItsDigitsAndReports) {
    const TransferFigures f = Figures();
    const std::optional<Kind> none;
    struct Case {
        const char* name;
        RunNotification notification;
        int code;
        std::optional<Kind> report;          // while the run goes on
        std::optional<Kind> reportStopping;  // once a stop was asked
        const char* event;
        const char* message;
        bool last;
        // The reports' own words for it: "SeedStatus", and for an end
        // report "ResultCode" and "ResultMessage".
        const char* seedStatus;
        int resultCode;
        const char* resultMessage;
    } const cases[] = {
        {"file from its first byte", FileStarted{f}, 1, Kind::Start, none, "download_status", "", false, "1", 0, ""},
        {"file from the bytes on disk", FileContinued{f}, 2, Kind::Start, none, "download_status", "", false, "2", 0,
         ""},
        {"progress", DownloadProgress{f}, 3, Kind::Progress, none, "download_status", "", false, "", 0, ""},
        {"paused", DownloadPaused{f}, 10, Kind::End, none, "download_status", "", false, "10", -1, ""},
        {"reconnecting", Reconnecting{f, 17}, 11, none, none, "download_status", "17", false, "", 0, ""},
        {"file done", FileDone{f}, 20, Kind::End, none, "download_status", "http://127.0.0.1/pkg/game.zip.001", false,
         "20", 1, "success"},
        {"stopped", DownloadStopped{f}, 21, Kind::End, Kind::End, "download_stopped", "", true, "21", 0, "canceled"},
        // The cause's own key stays in the window, the log and the
        // notification; collectors count failures by one key.
        {"failed", DownloadFailed{f, "E_HTTP_STATUS", "404"}, 30, Kind::End, Kind::End, "download_status",
         "E_HTTP_STATUS", false, "30", -1, "E_UNEXPECTED"},
        {"all downloaded", DownloadDone{f}, 0, none, none, "download_complete", "", true, "", 0, ""},
        {"extraction starts", ExtractionStarted{f, "Extracting"}, 25, none, none, "uncompress_status", "Extracting",
         false, "", 0, ""},
        {"extraction progress", ExtractionProgress{f, "Extracting"}, 26, none, none, "uncompress_status",
         "Extracting", false, "", 0, ""},
        {"extraction stopped", ExtractionStopped{f, "Extracting"}, 27, none, none, "uncompress_stopped", "Extracting",
         true, "", 0, ""},
        {"extraction done", ExtractionDone{f, "Extracting"}, 28, none, none, "uncompress_complete", "Extracting", true,
         "", 0, ""},
        {"extraction failed", ExtractionFailed{f, "E_NO_ROOM_EXTRACT", "10 5 /tmp"}, 29, none, none,
         "uncompress_complete", "E_NO_ROOM_EXTRACT", true, "", 0, ""},
        {"sizes", SizesKnown{{1.0, 2.0}, 9, 0, {}}, NotificationCode::kNone, none, none, "sizes_known", "", true, "", 0, ""},
        {"held for the extraction", DownloadHeld{f}, NotificationCode::kNone, none, none, "download_held", "", false, "",
         0, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(NotificationCode::Of(c.notification), c.code);
        EXPECT_EQ(SeedReporter::ReportOf(c.notification, false), c.report);
        EXPECT_EQ(SeedReporter::ReportOf(c.notification, true), c.reportStopping);

        const NotificationLine line = NotificationLine::Of(c.notification);
        EXPECT_EQ(line.event, c.event);
        EXPECT_EQ(line.code, c.code);
        EXPECT_EQ(line.message, c.message);
        EXPECT_EQ(line.last, c.last);
        const TransferFigures* figures = FiguresOf(c.notification);
        if (std::holds_alternative<SizesKnown>(c.notification)) {
            EXPECT_EQ(figures, nullptr);
            continue;
        }
        ASSERT_NE(figures, nullptr);
        EXPECT_EQ(figures->fileUrl, f.fileUrl);
        EXPECT_EQ(line.figures.totalDone, f.totalDone);

        const SeedReportBuilder::RequestTime time{"24-03-05 07:08:09.045", "4274"};
        const Json::Value action = SeedReportBuilder::ActionInfo("K", *figures, time);
        if (c.report == Kind::Start) {
            const Json::Value seed =
                SeedReportBuilder::StartReport(action, c.code, *figures, ClientInfo(), "os")["Seed"];
            EXPECT_EQ(seed["SeedStatus"].asString(), c.seedStatus);
        } else if (c.report == Kind::End) {
            const Json::Value seed = SeedReportBuilder::EndReport(action, c.code)["Seed"];
            EXPECT_EQ(seed["SeedStatus"].asString(), c.seedStatus);
            EXPECT_EQ(seed["ResultCode"].asInt(), c.resultCode);
            EXPECT_EQ(seed["ResultMessage"].asString(), c.resultMessage);
        }
    }
}

}  // namespace
