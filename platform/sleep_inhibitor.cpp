#include "platform/sleep_inhibitor.h"

#include "platform/bus_address.h"
#include "platform/dbus_client.h"
#include "platform/unique_fd.h"

#include <gio/gunixfdlist.h>

// logind: org.freedesktop.login1.Manager.Inhibit(what, who, why, mode)
// answers a descriptor; the hold lasts until every copy of it is closed.
// The portal: org.freedesktop.portal.Inhibit.Inhibit(window, flags, options)
// answers a request object; calling its Close ends the hold, and so does
// the caller leaving the bus.

namespace {

constexpr unsigned kPortalSuspend = 4;

}  // namespace

struct SleepInhibitor::Impl {
    std::string who;
    Log debug, warning;
    DBusClient system{&BusAddress::System};
    DBusClient session{&BusAddress::Session};
    Holder holder = Holder::None;
    // Each Acquire is one attempt; answers to an older one are undone.
    unsigned attempt = 0;
    UniqueFd logindFd;
    std::string portalHandle;

    void Debug(const std::string& line) const {
        if (debug) debug(line);
    }
    void AskLogind(unsigned id, const std::string& reason);
    void AskPortal(unsigned id, const std::string& reason, const std::string& logindError);
};

SleepInhibitor::SleepInhibitor(const std::string& who, Log debug, Log warning) : impl(std::make_unique<Impl>()) {
    impl->who = who;
    impl->debug = std::move(debug);
    impl->warning = std::move(warning);
}

SleepInhibitor::~SleepInhibitor() { Release(); }

SleepInhibitor::Holder SleepInhibitor::GetHolder() const { return impl->holder; }

bool SleepInhibitor::IsHeld() const { return impl->holder == Holder::Logind || impl->holder == Holder::Portal; }

void SleepInhibitor::Acquire(const std::string& reason) {
    if (impl->holder != Holder::None) return;
    impl->holder = Holder::Asking;
    impl->AskLogind(++impl->attempt, reason);
}

void SleepInhibitor::Release() {
    switch (impl->holder) {
        case Holder::None: return;
        case Holder::Asking: break;  // the answer finds a newer attempt and is undone
        case Holder::Logind: impl->logindFd.Close(); break;
        case Holder::Portal:
            impl->session.Send("org.freedesktop.portal.Desktop", impl->portalHandle, "org.freedesktop.portal.Request",
                               "Close", nullptr);
            impl->portalHandle.clear();
            break;
    }
    if (impl->holder != Holder::Asking) impl->Debug("Sleep inhibitor released");
    impl->holder = Holder::None;
    ++impl->attempt;
}

// The callbacks below run only while the clients exist, and the clients are
// this object's members: capturing this is safe.
void SleepInhibitor::Impl::AskLogind(unsigned id, const std::string& reason) {
    system.Call("org.freedesktop.login1", "/org/freedesktop/login1", "org.freedesktop.login1.Manager", "Inhibit",
                g_variant_new("(ssss)", "sleep", who.c_str(), reason.c_str(), "block"), G_VARIANT_TYPE("(h)"),
                kCallTimeoutMillis, [this, id, reason](GVariant* reply, GUnixFDList* fds, const std::string& error) {
                    // An answer to a released attempt: its descriptor is
                    // closed with the list, which ends that hold.
                    if (id != attempt) return;
                    if (!reply) {
                        AskPortal(id, reason, error);
                        return;
                    }
                    gint32 index = -1;
                    g_variant_get(reply, "(h)", &index);
                    int fd = fds ? g_unix_fd_list_get(fds, index, nullptr) : -1;
                    if (fd < 0) {
                        AskPortal(id, reason, "no descriptor in the answer");
                        return;
                    }
                    logindFd = UniqueFd(fd);
                    holder = Holder::Logind;
                    Debug("Sleep inhibited through logind : " + reason);
                });
}

void SleepInhibitor::Impl::AskPortal(unsigned id, const std::string& reason, const std::string& logindError) {
    Debug("Sleep inhibitor not taken from logind : " + logindError);
    GVariantBuilder options;
    g_variant_builder_init(&options, G_VARIANT_TYPE("a{sv}"));
    g_variant_builder_add(&options, "{sv}", "reason", g_variant_new_string(reason.c_str()));
    const std::string token = "brambleton" + std::to_string(id);
    g_variant_builder_add(&options, "{sv}", "handle_token", g_variant_new_string(token.c_str()));
    session.Call("org.freedesktop.portal.Desktop", "/org/freedesktop/portal/desktop", "org.freedesktop.portal.Inhibit",
                 "Inhibit", g_variant_new("(su@a{sv})", "", kPortalSuspend, g_variant_builder_end(&options)),
                 G_VARIANT_TYPE("(o)"), kCallTimeoutMillis,
                 [this, id, reason, logindError](GVariant* reply, GUnixFDList*, const std::string& error) {
                     const char* handle = nullptr;
                     if (reply) g_variant_get(reply, "(&o)", &handle);
                     if (id != attempt) {
                         // Released while asking: give it back at once.
                         if (handle)
                             session.Send("org.freedesktop.portal.Desktop", handle,
                                          "org.freedesktop.portal.Request", "Close", nullptr);
                         return;
                     }
                     if (!handle) {
                         holder = Holder::None;
                         if (warning)
                             warning("Fail to inhibit sleep : logind : " + logindError + "; portal : " + error);
                         return;
                     }
                     portalHandle = handle;
                     holder = Holder::Portal;
                     Debug("Sleep inhibited through the desktop portal : " + reason);
                 });
}
