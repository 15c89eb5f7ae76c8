#pragma once

#include <gio/gio.h>

#include <cstddef>
#include <functional>
#include <memory>
#include <string>

// A message-bus client that never blocks its thread: it connects on first
// use and sends method calls without waiting; answers come back through the
// thread's GLib main context (the toolkit's event loop on the GUI thread).
// Used by the platform classes that talk to desktop services; it keeps GLib
// out of their headers.
class DBusClient {
public:
    // reply and fds are null when the call failed; error then says why.
    // Both are the client's: they are released after the callback returns.
    using Done = std::function<void(GVariant* reply, GUnixFDList* fds, const std::string& error)>;

    // address is asked at each connection attempt; an empty answer means no
    // bus (every call then fails with "no message bus").
    explicit DBusClient(std::function<std::string()> address);
    // Callbacks still outstanding are dropped, never run.
    ~DBusClient();
    DBusClient(const DBusClient&) = delete;
    DBusClient& operator=(const DBusClient&) = delete;

    // Calls a method; done runs exactly once, later, unless the client is
    // gone by then. parameters may be floating (it is consumed) or null.
    void Call(const std::string& name, const std::string& path, const std::string& interfaceName,
              const std::string& method, GVariant* parameters, const GVariantType* replyType, int timeoutMillis,
              Done done);
    // Calls a method whose answer nobody waits for (sent only when the
    // client is connected already; dropped otherwise).
    void Send(const std::string& name, const std::string& path, const std::string& interfaceName,
              const std::string& method, GVariant* parameters);

    // Calls sent or waiting for the connection whose answer has not come.
    size_t Pending() const;

private:
    struct State;
    std::shared_ptr<State> state;
};
