// The sleep inhibitor and the desktop notifier against stand-in services
// on buses of the test's own (tests/servers/desktop_services.py): the
// environment variables that every bus client honours point them there.
#include "platform/desktop_notifier.h"
#include "platform/sleep_inhibitor.h"
#include "support/desktop_services.h"
#include "support/private_bus.h"
#include "support/scoped_env.h"

#include <glib.h>
#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

namespace {

// One turn of the loop that carries the answers.
void Pump() {
    // The call does not block: it dispatches what is ready and returns FALSE once nothing is, so
    // Pump comes back at once when the bus is quiet.
    while (g_main_context_iteration(nullptr, FALSE)) {
    }
}

// The condition is tested before the clock and before any turn of the loop, so one that already
// holds succeeds without dispatching anything. False means that the time ran out.
bool PumpUntil(const std::function<bool()>& done, int timeoutMillis = 20000) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMillis);
    while (!done()) {
        if (std::chrono::steady_clock::now() > deadline) return false;
        Pump();
        // Pump does not wait for events, so without this pause the loop would spin at full speed
        // until the answer arrives.
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return true;
}

// Runs the loop a little longer, for answers that must not come.
void PumpFor(int millis) {
    // The condition is never met, so the full time is spent, and the resulting false carries no
    // meaning here.
    PumpUntil([] { return false; }, millis);
}

// An address without a socket behind it makes the connection itself fail, which differs from a
// live bus that lacks the service.
const char kNoBus[] = "unix:path=/nonexistent/brambleton-test-bus";

// The buses start with the fixture's members, before SetUp. A fatal failure in SetUp keeps the
// test body from running, so no test goes on without its buses.
class DesktopBusTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_FALSE(systemBus.Address().empty()) << "dbus-daemon did not start";
        ASSERT_FALSE(sessionBus.Address().empty()) << "dbus-daemon did not start";
    }

    // The returned function holds a reference to the vector, so the vector must outlive whoever
    // logs through it. Fixture members do, since they are destroyed after the test body's locals.
    SleepInhibitor::Log Collect(std::vector<std::string>& into) {
        return [&into](const std::string& line) { into.push_back(line); };
    }
    static bool Contains(const std::vector<std::string>& lines, const std::string& part) {
        for (const std::string& line : lines)
            if (line.find(part) != std::string::npos) return true;
        return false;
    }

    PrivateBus systemBus, sessionBus;
    std::vector<std::string> debug, warnings;
};

TEST_F(DesktopBusTest, TheInhibitorTakesLogindThenThePortalAndGivesBackWhatItTook) {
    struct Case {
        const char* name;
        bool systemBusThere;
        bool logind;
        bool portal;
        SleepInhibitor::Holder expected;
        // Null when no hold is expected; the loop below takes this as the sign to check the
        // failure and stop there.
        const char* taken;     // the service's line for the hold
        const char* released;  // and for its end
    };
    const Case cases[] = {
        {"logind", true, true, true, SleepInhibitor::Holder::Logind,
         "INHIBIT\t1\tsleep\tBrambleton\tDownloading the game\tblock", "RELEASE\t1"},
        {"system bus without logind", true, false, true, SleepInhibitor::Holder::Portal,
         "PORTAL\t1\t4\tDownloading the game", "PORTAL_RELEASE\t1\tclose"},
        {"no system bus", false, false, true, SleepInhibitor::Holder::Portal, "PORTAL\t1\t4\tDownloading the game",
         "PORTAL_RELEASE\t1\tclose"},
        {"neither", true, false, false, SleepInhibitor::Holder::None, nullptr, nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Each case has new buses and new services, so the hold numbers in the expected lines
        // start at 1 again.
        PrivateBus system, session;
        // The addresses must be in the environment before the inhibitor is used, and they stay
        // there until the end of the case.
        ScopedEnv systemAddress("DBUS_SYSTEM_BUS_ADDRESS", c.systemBusThere ? system.Address().c_str() : kNoBus);
        ScopedEnv sessionAddress("DBUS_SESSION_BUS_ADDRESS", session.Address().c_str());
        std::unique_ptr<DesktopServices> logind, portal;
        if (c.logind) logind = std::make_unique<DesktopServices>(system.Address(), std::vector<std::string>{"logind"});
        if (c.portal) portal = std::make_unique<DesktopServices>(session.Address(), std::vector<std::string>{"portal"});
        // With both services running, logind is the one that must receive the hold. In the last
        // case this pointer is null, and the early continue keeps it from being used.
        DesktopServices* service = c.logind ? logind.get() : portal.get();
        // The vector is shared by all cases, and a warning left from an earlier one would break
        // the check for an empty list.
        warnings.clear();

        SleepInhibitor inhibitor("Brambleton", Collect(debug), Collect(warnings));
        inhibitor.Acquire("Downloading the game");
        inhibitor.Acquire("Downloading the game");  // held already: nothing more is asked
        // The loop has not turned since the request, so no answer can have been handled yet.
        EXPECT_EQ(inhibitor.GetHolder(), SleepInhibitor::Holder::Asking);
        // Waits for the end of the asking and not for a hold, so that the case without any service
        // finishes as well.
        ASSERT_TRUE(PumpUntil([&] { return inhibitor.GetHolder() != SleepInhibitor::Holder::Asking; }));
        EXPECT_EQ(inhibitor.GetHolder(), c.expected);
        if (!c.taken) {
            EXPECT_FALSE(inhibitor.IsHeld());
            EXPECT_TRUE(Contains(warnings, "Fail to inhibit sleep : logind : ")) << ::testing::PrintToString(warnings);
            continue;
        }
        EXPECT_TRUE(inhibitor.IsHeld());
        EXPECT_TRUE(warnings.empty()) << ::testing::PrintToString(warnings);
        // The service is a separate party: its line may appear later than the inhibitor's own
        // state, and Pump keeps the loop turning during the wait.
        ASSERT_TRUE(service->WaitFor(c.taken, Pump)) << ::testing::PrintToString(service->Lines());
        PumpFor(200);
        EXPECT_EQ(service->Lines().size(), 1u) << "one hold for two asks";

        inhibitor.Release();
        // The state changes within Release itself, without a turn of the loop; the service's line
        // follows later.
        EXPECT_FALSE(inhibitor.IsHeld());
        EXPECT_TRUE(service->WaitFor(c.released, Pump)) << ::testing::PrintToString(service->Lines());

        // Taken again after a release (a resume after a pause).
        inhibitor.Acquire("Downloading the game");
        ASSERT_TRUE(PumpUntil([&] { return inhibitor.IsHeld(); }));
        // Three lines in all: the first hold, its release and the second hold.
        EXPECT_TRUE(service->WaitForCount(3, Pump));
    }
}

// The hold ends with the object, and a release that comes between the
// service's grant and its answer gives back what the answer brings.
TEST_F(DesktopBusTest, TheInhibitorNeverLeavesAHoldBehind) {
    for (const bool viaPortal : {false, true}) {
        SCOPED_TRACE(viaPortal ? "portal" : "logind");
        PrivateBus system, session;
        ScopedEnv systemAddress("DBUS_SYSTEM_BUS_ADDRESS", system.Address().c_str());
        ScopedEnv sessionAddress("DBUS_SESSION_BUS_ADDRESS", session.Address().c_str());
        // The delayed answer opens the window this test needs: the service has already logged the
        // hold while the inhibitor is still asking.
        DesktopServices service(viaPortal ? session.Address() : system.Address(),
                                {"--answer-after", "1000", viaPortal ? "portal" : "logind"});
        const std::string taken = viaPortal ? "PORTAL\t1\t4\tr" : "INHIBIT\t1\tsleep\tBrambleton\tr\tblock";
        const std::string released = viaPortal ? "PORTAL_RELEASE\t1\tclose" : "RELEASE\t1";
        {
            SleepInhibitor inhibitor("Brambleton", nullptr, nullptr);
            inhibitor.Acquire("r");
            ASSERT_TRUE(service.WaitFor(taken, Pump)) << ::testing::PrintToString(service.Lines());
            ASSERT_EQ(inhibitor.GetHolder(), SleepInhibitor::Holder::Asking);
            inhibitor.Release();  // granted, not yet answered
            EXPECT_EQ(inhibitor.GetHolder(), SleepInhibitor::Holder::None);
            EXPECT_TRUE(service.WaitFor(released, Pump)) << ::testing::PrintToString(service.Lines());
            EXPECT_FALSE(inhibitor.IsHeld());
            // Leaves time for a late answer to arrive, which must not turn the released state back
            // into a held one.
            PumpFor(100);
            EXPECT_EQ(inhibitor.GetHolder(), SleepInhibitor::Holder::None);

            // This hold is not released by hand, so the end of the scope has to give it back.
            inhibitor.Acquire("r");
            ASSERT_TRUE(PumpUntil([&] { return inhibitor.IsHeld(); }));
        }
        // The portal ends it on Close or when the caller leaves the bus,
        // whichever it sees first.
        const std::string second = viaPortal ? "PORTAL_RELEASE\t2\t" : "RELEASE\t2";
        // Only the start is compared, because the portal's line ends with whichever reason came
        // first.
        EXPECT_TRUE(service.WaitForStart(second, Pump)) << ::testing::PrintToString(service.Lines());
    }
}

TEST_F(DesktopBusTest, ANotificationCarriesItsTextsAsPlainText) {
    ScopedEnv sessionAddress("DBUS_SESSION_BUS_ADDRESS", sessionBus.Address().c_str());
    DesktopServices service(sessionBus.Address(), {"notifications"});
    DesktopNotifier notifier("Brambleton", "brambleton", "brambleton", Collect(warnings));
    // The expected lines show the summary's angle brackets unchanged, while the ampersand in the
    // body arrives as &amp;. Critical travels as 2, and a call without an urgency as 1.
    notifier.Notify("Download failed <now>", "The disk is full & the download stopped.",
                    DesktopNotifier::Urgency::Critical);
    notifier.Notify("Installed", "Starting the installer.");
    EXPECT_EQ(notifier.Pending(), 2u);
    ASSERT_TRUE(service.WaitForCount(2, Pump));
    EXPECT_EQ(service.Lines(),
              (std::vector<std::string>{"NOTIFY\t1\tBrambleton\tbrambleton\tDownload failed <now>\t"
                                        "The disk is full &amp; the download stopped.\t2\tbrambleton",
                                        "NOTIFY\t2\tBrambleton\tbrambleton\tInstalled\tStarting the installer.\t1\t"
                                        "brambleton"}));
    // A notification stays pending until its answer has been handled, which can be after the
    // service has logged it.
    EXPECT_TRUE(PumpUntil([&] { return notifier.Pending() == 0; }));
    EXPECT_TRUE(warnings.empty()) << ::testing::PrintToString(warnings);
}

TEST_F(DesktopBusTest, ANotificationWithoutAServiceOnlyLeavesALogLine) {
    for (const bool busThere : {true, false}) {
        SCOPED_TRACE(busThere ? "no service" : "no bus");
        ScopedEnv sessionAddress("DBUS_SESSION_BUS_ADDRESS", busThere ? sessionBus.Address().c_str() : kNoBus);
        warnings.clear();
        DesktopNotifier notifier("Brambleton", "brambleton", "brambleton", Collect(warnings));
        notifier.Notify("Installed", "Starting the installer.");
        // Even without a bus the failure is not reported inside Notify; it comes through the loop
        // and then ends the pending state.
        EXPECT_EQ(notifier.Pending(), 1u);
        ASSERT_TRUE(PumpUntil([&] { return notifier.Pending() == 0; }));
        ASSERT_EQ(warnings.size(), 1u);
        // Searching backwards from position 0 can match only at the start, so this tests the
        // prefix and leaves the error text after it open.
        EXPECT_EQ(warnings[0].rfind("Fail to show the desktop notification \"Installed\" : ", 0), 0u) << warnings[0];
    }
}

}  // namespace
