/*
 * Broadcasts progress signals over a bus connection of its own, opened in the constructor and kept
 * until destruction. ShowProgress and HideProgress each check the connection, build a property
 * dictionary and pass it to Emit, which adds the application URI. Signals are only queued on
 * sending, so the destructor flushes them.
 */
#include "platform/launcher_entry.h"

#include "log/c_handle.h"
#include "platform/bus_address.h"

#include <gio/gio.h>

// The launcher-entry protocol: docks listen on the session bus for the
// signal com.canonical.Unity.LauncherEntry.Update (s app_uri, a{sv}
// properties) and show "progress" while "progress-visible" is true.

namespace {

constexpr const char* kInterface = "com.canonical.Unity.LauncherEntry";

using ConnectionPtr = CHandle<GDBusConnection, g_object_unref>;

}  // namespace

struct LauncherEntry::Connection {
    ConnectionPtr bus;
};

// appUri must stay declared before objectPath in the class, because members are initialised in
// that order and the path is derived from the URI's hash. If no address is found or connecting
// fails, bus stays null and the object is inert.
LauncherEntry::LauncherEntry(const std::string& desktopId, const std::string& busAddress)
    : connection(std::make_unique<Connection>()),
      appUri("application://" + desktopId),
      objectPath("/com/canonical/unity/launcherentry/" + std::to_string(g_str_hash(appUri.c_str()))) {
    const std::string address = busAddress.empty() ? BusAddress::Session() : busAddress;
    if (address.empty()) return;
    GError* rawError = nullptr;
    connection->bus.reset(g_dbus_connection_new_for_address_sync(
        address.c_str(),
        static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                          G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
        nullptr, nullptr, &rawError));
    CHandle<GError, g_error_free> error(rawError);
    // Losing the bus must not end the process; IsConnected then turns false instead.
    if (connection->bus) g_dbus_connection_set_exit_on_close(connection->bus.get(), FALSE);
}

LauncherEntry::~LauncherEntry() {
    // Deliver what is queued before the connection goes away.
    if (connection->bus) g_dbus_connection_flush_sync(connection->bus.get(), nullptr, nullptr);
}

bool LauncherEntry::IsConnected() const {
    return connection->bus && !g_dbus_connection_is_closed(connection->bus.get());
}

namespace {

// Takes over the floating properties variant: "@a{sv}" places it in the signal's tuple, so callers
// must not release it. The null destination makes it a broadcast, and true means queued, not that
// a dock received it.
bool Emit(GDBusConnection* bus, const std::string& path, const std::string& uri, GVariant* properties) {
    GError* rawError = nullptr;
    const gboolean sent = g_dbus_connection_emit_signal(bus, nullptr, path.c_str(), kInterface, "Update",
                                                        g_variant_new("(s@a{sv})", uri.c_str(), properties),
                                                        &rawError);
    CHandle<GError, g_error_free> error(rawError);
    return sent != FALSE;
}

}  // namespace

bool LauncherEntry::ShowProgress(double fraction) {
    if (!IsConnected()) return false;
    if (!(fraction >= 0.0)) fraction = 0.0;  // also catches NaN
    if (fraction > 1.0) fraction = 1.0;
    GVariantBuilder builder;
    g_variant_builder_init(&builder, G_VARIANT_TYPE("a{sv}"));
    g_variant_builder_add(&builder, "{sv}", "progress", g_variant_new_double(fraction));
    g_variant_builder_add(&builder, "{sv}", "progress-visible", g_variant_new_boolean(TRUE));
    return Emit(connection->bus.get(), objectPath, appUri, g_variant_builder_end(&builder));
}

// Sends only the visibility flag, with no progress value; a later ShowProgress sends both and so
// turns the display on again.
bool LauncherEntry::HideProgress() {
    if (!IsConnected()) return false;
    GVariantBuilder builder;
    g_variant_builder_init(&builder, G_VARIANT_TYPE("a{sv}"));
    g_variant_builder_add(&builder, "{sv}", "progress-visible", g_variant_new_boolean(FALSE));
    return Emit(connection->bus.get(), objectPath, appUri, g_variant_builder_end(&builder));
}
