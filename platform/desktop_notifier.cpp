/*
 * Shows desktop notifications through the session bus without waiting for the service. Notify
 * cleans the texts, packs them with the hints into one Notify call and returns; the bus client
 * connects if need be and delivers the answer later. The id in the answer is not kept, so a
 * notification cannot be replaced afterwards. A failure reaches only the warning function, when
 * there is one.
 */
#include "platform/desktop_notifier.h"

#include "log/c_handle.h"

#include "platform/bus_address.h"
#include "platform/dbus_client.h"

// org.freedesktop.Notifications.Notify(app_name, replaces_id, app_icon,
// summary, body, actions, hints, expire_timeout) answers the notification's
// id.

namespace {


// Services that read the body as markup would take "<" and "&" as tags.
std::string Escaped(const std::string& text) {
    CHandle<gchar, g_free> escaped(g_markup_escape_text(text.c_str(), -1));
    return escaped ? std::string(escaped.get()) : std::string();
}

// Bus texts must be UTF-8; anything else is shown with replacement marks.
std::string Valid(const std::string& text) {
    CHandle<gchar, g_free> valid(g_utf8_make_valid(text.c_str(), static_cast<gssize>(text.size())));
    return valid ? std::string(valid.get()) : std::string();
}

}  // namespace

struct DesktopNotifier::Impl {
    std::string appName, icon, desktopId;
    Log warning;
    // Given the function rather than its result, so the address is looked up at each connection
    // attempt.
    DBusClient session{&BusAddress::Session};
};

DesktopNotifier::DesktopNotifier(const std::string& appName, const std::string& icon, const std::string& desktopId,
                                 Log warning)
    : impl(std::make_unique<Impl>()) {
    impl->appName = appName;
    impl->icon = icon;
    impl->desktopId = desktopId;
    impl->warning = std::move(warning);
}

// Destroys the bus client with Impl, which drops the callbacks still outstanding.
DesktopNotifier::~DesktopNotifier() = default;

size_t DesktopNotifier::Pending() const { return impl->session.Pending(); }

void DesktopNotifier::Notify(const std::string& summary, const std::string& body, Urgency urgency) {
    GVariantBuilder hints;
    g_variant_builder_init(&hints, G_VARIANT_TYPE("a{sv}"));
    g_variant_builder_add(&hints, "{sv}", "desktop-entry", g_variant_new_string(impl->desktopId.c_str()));
    // The notification specification defines urgency as a byte: 1 is normal and 2 is critical.
    g_variant_builder_add(&hints, "{sv}", "urgency", g_variant_new_byte(urgency == Urgency::Critical ? 2 : 1));
    const std::string shownSummary = Valid(summary);
    // Made valid before escaping, because the escaping function expects UTF-8. The summary is
    // plain text in the protocol, so it is not escaped.
    const std::string shownBody = Escaped(Valid(body));
    // The 0 asks for a new notification instead of replacing one, the empty list offers no
    // actions, and -1 leaves the display time to the service. The tuple takes over the floating
    // values built here, and Call in turn consumes the tuple.
    GVariant* parameters = g_variant_new("(susss@as@a{sv}i)", impl->appName.c_str(), 0u, impl->icon.c_str(),
                                         shownSummary.c_str(), shownBody.c_str(),
                                         g_variant_new_strv(nullptr, 0), g_variant_builder_end(&hints), -1);
    // The callback runs only while the client, a member, exists.
    Impl* self = impl.get();
    impl->session.Call("org.freedesktop.Notifications", "/org/freedesktop/Notifications",
                       "org.freedesktop.Notifications", "Notify", parameters, G_VARIANT_TYPE("(u)"),
                       kCallTimeoutMillis, [self, shownSummary](GVariant* reply, GUnixFDList*, const std::string& error) {
                           // The summary was copied into the callback because Notify has returned
                           // by the time this runs.
                           if (!reply && self->warning)
                               self->warning("Fail to show the desktop notification \"" + shownSummary +
                                             "\" : " + error);
                       });
}
