/*
 * Runs D-Bus calls asynchronously on one connection that is opened on demand. A call goes straight
 * to Dispatch while the connection is open; otherwise it queues in waiting until OnConnected sends
 * it or FailWaiting answers it with an error. OnReply hands each answer to the call's callback.
 * The state is held by shared pointers that travel through GIO as user data, so it outlives the
 * client for as long as an operation is outstanding. It has no lock, so calls and callbacks belong
 * on the same thread.
 */
#include "platform/dbus_client.h"

#include "log/c_handle.h"

#include <utility>
#include <vector>

namespace {

using ConnectionPtr = CHandle<GDBusConnection, g_object_unref>;
using ErrorPtr = CHandle<GError, g_error_free>;
using VariantPtr = CHandle<GVariant, g_variant_unref>;
using FdListPtr = CHandle<GUnixFDList, g_object_unref>;
using TypePtr = CHandle<GVariantType, g_variant_type_free>;

}  // namespace

// Shared with the GIO callbacks, which may come after the client is gone:
// they then see alive == false and run nothing of the owner's.
struct DBusClient::State {
    // Owns copies of everything the call needs, since the caller's arguments may be gone by the
    // time the connection is made.
    struct Waiting {
        std::string name, path, interfaceName, method;
        VariantPtr parameters;
        TypePtr replyType;
        int timeoutMillis = -1;
        Done done;
    };

    std::function<std::string()> address;
    ConnectionPtr connection;
    // True from the start of an attempt until its callback runs, so calls made meanwhile only join
    // the queue.
    bool connecting = false;
    bool alive = true;
    std::vector<Waiting> waiting;  // for the connection
    size_t inFlight = 0;           // sent, not answered

    // Travels with one sent call and keeps the state alive until OnReply has run.
    struct Reply {
        std::shared_ptr<State> state;
        Done done;
    };

    void Connect(const std::shared_ptr<State>& self);
    void FailWaiting(const std::string& why);
    static gboolean OnNoBus(gpointer data);
    void Dispatch(const std::shared_ptr<State>& self, Waiting call);
    static void OnConnected(GObject*, GAsyncResult* result, gpointer data);
    static void OnReply(GObject* source, GAsyncResult* result, gpointer data);
};

DBusClient::DBusClient(std::function<std::string()> address) : state(std::make_shared<State>()) {
    state->address = std::move(address);
}

// Only marks the state and drops the queue. Calls already sent are not cancelled: their replies
// still arrive, find alive false and release what they hold.
DBusClient::~DBusClient() {
    state->alive = false;
    state->waiting.clear();
}

size_t DBusClient::Pending() const { return state->waiting.size() + state->inFlight; }

void DBusClient::Call(const std::string& name, const std::string& path, const std::string& interfaceName,
                      const std::string& method, GVariant* parameters, const GVariantType* replyType,
                      int timeoutMillis, Done done) {
    State::Waiting call;
    call.name = name;
    call.path = path;
    call.interfaceName = interfaceName;
    call.method = method;
    // Sinking turns a floating reference into an owned one, so the parameters can wait in the
    // queue and are released even if the call is never sent.
    if (parameters) call.parameters.reset(g_variant_ref_sink(parameters));
    if (replyType) call.replyType.reset(g_variant_type_copy(replyType));
    call.timeoutMillis = timeoutMillis;
    call.done = std::move(done);
    if (state->connection && !g_dbus_connection_is_closed(state->connection.get())) {
        state->Dispatch(state, std::move(call));
        return;
    }
    // Queued before Connect, so the attempt that it starts, or one already running, finds this
    // call when it ends.
    state->waiting.push_back(std::move(call));
    state->Connect(state);
}

void DBusClient::Send(const std::string& name, const std::string& path, const std::string& interfaceName,
                      const std::string& method, GVariant* parameters) {
    // Taken over before the early return, so the parameters of a dropped message are released too.
    VariantPtr owned(parameters ? g_variant_ref_sink(parameters) : nullptr);
    if (!state->connection || g_dbus_connection_is_closed(state->connection.get())) return;
    // Without a callback GIO marks the message as wanting no reply.
    g_dbus_connection_call(state->connection.get(), name.c_str(), path.c_str(), interfaceName.c_str(),
                           method.c_str(), owned.get(), nullptr, G_DBUS_CALL_FLAGS_NONE, -1, nullptr, nullptr,
                           nullptr);
}

void DBusClient::State::Connect(const std::shared_ptr<State>& self) {
    if (connecting) return;
    // Reached with no connection or a closed one. The address is asked again below, so a bus
    // restarted elsewhere can be found.
    connection.reset();
    const std::string where = address ? address() : std::string();
    connecting = true;
    if (where.empty()) {
        // Answered from the event loop too, never inside Call.
        GSource* source = g_idle_source_new();
        // The source owns this copy of the shared pointer and deletes it through the destroy
        // function, also when the source is destroyed without having run.
        g_source_set_callback(source, &State::OnNoBus, new std::shared_ptr<State>(self),
                              [](gpointer data) { delete static_cast<std::shared_ptr<State>*>(data); });
        g_source_attach(source, g_main_context_get_thread_default());
        g_source_unref(source);
        return;
    }
    // The message-bus flag makes GIO register with the bus before the connection is reported as
    // made; method calls to bus names need that.
    g_dbus_connection_new_for_address(
        where.c_str(),
        static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                          G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
        nullptr, nullptr, &State::OnConnected, new std::shared_ptr<State>(self));
}

gboolean DBusClient::State::OnNoBus(gpointer data) {
    State& self = **static_cast<std::shared_ptr<State>*>(data);
    // Cleared before the callbacks run, so a callback that calls again can start a new attempt.
    self.connecting = false;
    if (self.alive) self.FailWaiting("no message bus");
    return G_SOURCE_REMOVE;
}

void DBusClient::State::FailWaiting(const std::string& why) {
    // Swapped out first because a callback may issue another call, which would grow waiting during
    // the loop. Such a call stays queued for its own attempt.
    std::vector<Waiting> calls;
    calls.swap(waiting);
    for (Waiting& call : calls) call.done(nullptr, nullptr, why);
}

void DBusClient::State::OnConnected(GObject*, GAsyncResult* result, gpointer data) {
    // Takes back the pointer given to Connect, so each return below releases it.
    std::unique_ptr<std::shared_ptr<State>> holder(static_cast<std::shared_ptr<State>*>(data));
    const std::shared_ptr<State>& self = *holder;
    GError* rawError = nullptr;
    ConnectionPtr made(g_dbus_connection_new_for_address_finish(result, &rawError));
    ErrorPtr error(rawError);
    self->connecting = false;
    // The client went away while connecting; a connection that was made is released here by its
    // holder.
    if (!self->alive) return;
    if (!made) {
        self->FailWaiting(error ? error->message : "cannot connect");
        return;
    }
    // A bus that goes away must not end the program.
    g_dbus_connection_set_exit_on_close(made.get(), FALSE);
    self->connection = std::move(made);
    std::vector<Waiting> calls;
    calls.swap(self->waiting);
    for (Waiting& call : calls) self->Dispatch(self, std::move(call));
}

void DBusClient::State::Dispatch(const std::shared_ptr<State>& self, Waiting call) {
    ++inFlight;
    // GIO builds the message before this returns, so the strings in call need not outlive it; only
    // the callback moves on, into the Reply.
    g_dbus_connection_call_with_unix_fd_list(
        connection.get(), call.name.c_str(), call.path.c_str(), call.interfaceName.c_str(), call.method.c_str(),
        call.parameters.get(), call.replyType.get(), G_DBUS_CALL_FLAGS_NONE, call.timeoutMillis, nullptr, nullptr,
        &State::OnReply, new Reply{self, std::move(call.done)});
}

void DBusClient::State::OnReply(GObject* source, GAsyncResult* result, gpointer data) {
    std::unique_ptr<Reply> context(static_cast<Reply*>(data));
    GUnixFDList* rawFds = nullptr;
    GError* rawError = nullptr;
    VariantPtr reply(g_dbus_connection_call_with_unix_fd_list_finish(G_DBUS_CONNECTION(source), &rawFds, result,
                                                                      &rawError));
    // Descriptors that nobody takes are closed with the list.
    FdListPtr fds(rawFds);
    ErrorPtr error(rawError);
    State& self = *context->state;
    // Counted down before the callback, so Pending no longer includes this call when the callback
    // asks.
    --self.inFlight;
    if (!self.alive) return;
    if (reply) {
        // A reply that carries no descriptors comes with null fds, so a callback judges success by
        // reply alone.
        context->done(reply.get(), fds.get(), std::string());
    } else {
        context->done(nullptr, nullptr, error ? error->message : "no answer");
    }
}
