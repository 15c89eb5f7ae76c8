// Taskbar progress over a private message bus: a bus daemon of the test's
// own, and a listener on it that records every launcher-entry signal.
#include "log/c_handle.h"
#include "platform/launcher_entry.h"
#include "support/private_bus.h"
#include "support/scoped_env.h"
#include "widgets/taskbar_gage.h"

#include <gio/gio.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/types.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace {

// What one signal carried. The optionals stay empty when a property was not sent, which keeps that
// apart from a progress of 0 or a visible of false.
struct Update {
    std::string path;
    std::string appUri;
    std::optional<double> progress;
    std::optional<bool> visible;
};


// Records the Update signals of the launcher-entry interface on a bus.
class Listener {
public:
    // The listener has a main context of its own. GDBus delivers signals to the context that is
    // thread-default when subscribing, so OnSignal runs only while WaitFor iterates this one, on
    // the test's thread, and updates needs no lock.
    explicit Listener(const std::string& address) : context(g_main_context_new()) {
        // The message bus flag makes GDBus register with the daemon and get a unique name. On
        // failure the connection stays null, which IsReady reports.
        connection.reset(g_dbus_connection_new_for_address_sync(
            address.c_str(),
            static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                              G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
            nullptr, nullptr, nullptr));
        if (!connection) return;
        g_main_context_push_thread_default(context.get());
        // Sender and object path are left open (null), so a signal from any sender is recorded and
        // the test can check its path itself.
        subscription = g_dbus_connection_signal_subscribe(
            connection.get(), nullptr, "com.canonical.Unity.LauncherEntry", "Update", nullptr, nullptr,
            G_DBUS_SIGNAL_FLAGS_NONE, &Listener::OnSignal, this, nullptr);
        g_main_context_pop_thread_default(context.get());
        // A round trip: the bus has our match rule before anyone sends.
        GVariant* reply = g_dbus_connection_call_sync(connection.get(), "org.freedesktop.DBus", "/org/freedesktop/DBus",
                                                      "org.freedesktop.DBus", "GetId", nullptr, nullptr,
                                                      G_DBUS_CALL_FLAGS_NONE, 5000, nullptr, nullptr);
        if (reply) g_variant_unref(reply);
    }
    ~Listener() {
        if (connection) g_dbus_connection_signal_unsubscribe(connection.get(), subscription);
    }

    bool IsReady() const { return connection != nullptr; }

    // Waits (up to five seconds) until count signals have arrived.
    bool WaitFor(size_t count) {
        // At most 500 rounds of 10 ms. Each round first handles everything that is ready without
        // blocking, so more than count signals may be recorded; tests that need an exact number
        // compare the size afterwards.
        for (int i = 0; i < 500 && updates.size() < count; ++i) {
            while (g_main_context_iteration(context.get(), FALSE)) {
            }
            if (updates.size() < count) std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        return updates.size() >= count;
    }

    std::vector<Update> updates;

private:
    static void OnSignal(GDBusConnection*, const gchar*, const gchar* path, const gchar*, const gchar*,
                         GVariant* parameters, gpointer self) {
        Update update;
        update.path = path;
        const gchar* uri = nullptr;
        GVariantIter* properties = nullptr;
        // "&s" lends a pointer into parameters, so uri is copied and not freed, while "a{sv}"
        // allocates an iterator that is freed below.
        g_variant_get(parameters, "(&sa{sv})", &uri, &properties);
        update.appUri = uri;
        const gchar* key = nullptr;
        GVariant* value = nullptr;
        // g_variant_iter_loop releases the value of the previous round itself; leaving the loop
        // early would require an unref here.
        while (g_variant_iter_loop(properties, "{&sv}", &key, &value)) {
            if (g_strcmp0(key, "progress") == 0) update.progress = g_variant_get_double(value);
            if (g_strcmp0(key, "progress-visible") == 0) update.visible = g_variant_get_boolean(value) != FALSE;
        }
        g_variant_iter_free(properties);
        static_cast<Listener*>(self)->updates.push_back(update);
    }

    // Declared before the connection, so it is destroyed after it.
    CHandle<GMainContext, g_main_context_unref> context;
    CHandle<GDBusConnection, g_object_unref> connection;
    guint subscription = 0;
};

class LauncherEntryTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_FALSE(bus.Address().empty()) << "dbus-daemon did not start";
        // The listener must be subscribed before a test sends anything, since the bus does not
        // keep signals for later subscribers. A failed ASSERT in SetUp keeps the test body from
        // running.
        listener = std::make_unique<Listener>(bus.Address());
        ASSERT_TRUE(listener->IsReady());
    }

    // Declared before the listener, so the daemon outlives the connection to it.
    PrivateBus bus;
    std::unique_ptr<Listener> listener;
};

TEST_F(LauncherEntryTest, SignalsCarryTheApplicationAndTheProgress) {
    LauncherEntry entry("brambleton.desktop", bus.Address());
    ASSERT_TRUE(entry.IsConnected());
    EXPECT_TRUE(entry.ShowProgress(0.25));
    EXPECT_TRUE(entry.ShowProgress(1.7));   // clamped
    EXPECT_TRUE(entry.ShowProgress(-0.5));  // clamped
    EXPECT_TRUE(entry.HideProgress());
    ASSERT_TRUE(listener->WaitFor(4));

    const std::vector<Update>& got = listener->updates;
    ASSERT_EQ(got.size(), 4u);
    for (const Update& update : got) {
        EXPECT_EQ(update.appUri, "application://brambleton.desktop");
        EXPECT_EQ(update.path.rfind("/com/canonical/unity/launcherentry/", 0), 0u) << update.path;
        // One entry keeps the same object path for all its signals.
        EXPECT_EQ(update.path, got[0].path);
    }
    EXPECT_EQ(got[0].progress, 0.25);
    EXPECT_EQ(got[0].visible, true);
    EXPECT_EQ(got[1].progress, 1.0);
    EXPECT_EQ(got[2].progress, 0.0);
    EXPECT_EQ(got[3].visible, false);
    // Hiding sends no progress property at all, rather than a 0.
    EXPECT_FALSE(got[3].progress.has_value());
}

TEST(LauncherEntryInertTest, UnreachableBusMakesEveryCallHarmless) {
    LauncherEntry absent("brambleton.desktop", "unix:path=/nonexistent/brambleton-bus");
    EXPECT_FALSE(absent.IsConnected());
    EXPECT_FALSE(absent.ShowProgress(0.5));
    EXPECT_FALSE(absent.HideProgress());

    // No bus announced at all: nothing is started to provide one.
    char folder[] = "/tmp/launcher-entry-XXXXXX";
    // mkdtemp writes the final name into the array, which is why folder is not a const string.
    ASSERT_NE(mkdtemp(folder), nullptr);
    {
        ScopedEnv noBus("DBUS_SESSION_BUS_ADDRESS", nullptr);
        // GLib also looks for a session bus socket in XDG_RUNTIME_DIR; the new, empty folder has
        // none.
        ScopedEnv runtime("XDG_RUNTIME_DIR", folder);
        LauncherEntry none("brambleton.desktop");
        EXPECT_FALSE(none.IsConnected());

        // There is no result to check here: the calls pass by returning without a crash.
        TaskbarGage gage;
        gage.Init(nullptr);
        gage.SetProgress(1, 2);
        gage.ClearProgress();
    }
    rmdir(folder);

    // The same calls on a gage that never had Init.
    TaskbarGage uninitialised;
    uninitialised.SetProgress(1, 2);
    uninitialised.ClearProgress();
}

// Nine calls give six signals. ClearProgress is sent both times and does not reset the remembered
// values, so 20 of 200 is skipped after it.
TEST_F(LauncherEntryTest, TaskbarGageSkipsRepeatedValues) {
    TaskbarGage gage;
    gage.Init(nullptr, bus.Address());
    gage.SetProgress(0, 0);      // the values last sent at the start: skipped
    gage.SetProgress(10, 100);
    gage.SetProgress(10, 100);   // repeated: skipped
    gage.SetProgress(20, 100);
    gage.SetProgress(20, 200);   // total changed: sent
    gage.ClearProgress();
    gage.SetProgress(20, 200);   // still the last values: skipped after a clear too
    gage.ClearProgress();
    gage.SetProgress(100, 100);  // end marker
    // The last call is one that is sent, and signals of one sender arrive in order, so a repeat
    // sent by mistake would shift the list and fail the comparison below.
    ASSERT_TRUE(listener->WaitFor(6));

    struct Expected {
        std::optional<double> progress;
        bool visible;
    };
    // The fractions are 10/100, 20/100 and 20/200, then two clears without progress, then 100/100.
    const Expected expected[] = {{0.1, true}, {0.2, true}, {0.1, true}, {std::nullopt, false},
                                 {std::nullopt, false}, {1.0, true}};
    const std::vector<Update>& got = listener->updates;
    ASSERT_EQ(got.size(), std::size(expected));
    for (size_t i = 0; i < got.size(); ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(got[i].appUri, "application://brambleton.desktop");
        EXPECT_EQ(got[i].visible, expected[i].visible);
        if (expected[i].progress) {
            ASSERT_TRUE(got[i].progress.has_value());
            // The fractions come from a division, so they are compared with a tolerance for
            // rounding. The ASSERT above guards the dereference.
            EXPECT_DOUBLE_EQ(*got[i].progress, *expected[i].progress);
        } else {
            EXPECT_FALSE(got[i].progress.has_value());
        }
    }
}

// Init gets no address here, so the signal can reach the listener only if the gage finds the
// private bus through the variable set before it. 3/4 is exact in binary, so a plain comparison
// will do.
TEST_F(LauncherEntryTest, SessionBusComesFromTheEnvironment) {
    ScopedEnv session("DBUS_SESSION_BUS_ADDRESS", bus.Address().c_str());
    TaskbarGage gage;
    gage.Init(nullptr);
    gage.SetProgress(3, 4);
    ASSERT_TRUE(listener->WaitFor(1));
    EXPECT_EQ(listener->updates[0].progress, 0.75);
}

}  // namespace
