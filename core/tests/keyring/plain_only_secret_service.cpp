/*
 * Runs a fake Secret Service on a thread of its own with a private GMainContext. The constructor
 * starts that thread, which connects to the session bus, registers an object at
 * /org/freedesktop/secrets and asks for the chosen bus name; the constructor blocks until the
 * thread reports success or failure, and on failure it joins the thread and throws. While the loop
 * runs, OpenSession records each requested algorithm under the mutex and accepts only "plain". The
 * destructor queues a quit on the service's context and joins, and requested_algorithms copies the
 * record under the same mutex.
 */
#include "plain_only_secret_service.h"

#include <condition_variable>
#include <mutex>
#include <stdexcept>
#include <thread>

#include <gio/gio.h>

namespace qv::test {
namespace {

// The node holds this single interface, which is why run can register node->interfaces[0] without
// searching for it.
constexpr const char* introspection = R"(
<node>
  <interface name="org.freedesktop.Secret.Service">
    <method name="OpenSession">
      <arg name="algorithm" type="s" direction="in"/>
      <arg name="input" type="v" direction="in"/>
      <arg name="output" type="v" direction="out"/>
      <arg name="result" type="o" direction="out"/>
    </method>
  </interface>
</node>)";

}  // namespace

// The mutex guards ready, failure and algorithms, which the service thread and the test thread
// both touch; context and loop are made by the constructor and released by it on failure or by the
// destructor.
struct PlainOnlySecretService::Impl {
    std::string bus_name;
    // Mutable so that the const requested_algorithms can still lock it.
    mutable std::mutex mutex;
    std::condition_variable ready_changed;
    // Set on success and on failure alike; only an empty failure text tells the constructor that
    // start-up worked.
    bool ready = false;
    std::string failure;
    std::vector<std::string> algorithms;
    GMainContext* context = nullptr;
    GMainLoop* loop = nullptr;
    std::thread thread;

    // GDBus dispatches this on the thread-default context that was current at registration, which
    // is the service's own context, so calls arrive on the service thread.
    static void on_method_call(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar* method,
                               GVariant* parameters, GDBusMethodInvocation* invocation, gpointer data) {
        auto* self = static_cast<Impl*>(data);
        if (g_strcmp0(method, "OpenSession") != 0) {
            g_dbus_method_invocation_return_dbus_error(invocation, "org.freedesktop.DBus.Error.UnknownMethod",
                                                       "only OpenSession is served here");
            return;
        }
        const gchar* algorithm = nullptr;
        GVariant* input = nullptr;
        // "&s" borrows the string from parameters for the length of this call, while "v" hands
        // over a new reference; the input is not used, so it is released at once.
        g_variant_get(parameters, "(&sv)", &algorithm, &input);
        g_variant_unref(input);
        {
            std::lock_guard lock(self->mutex);
            // Recorded before the answer is chosen, so a refused algorithm is still listed;
            // emplace_back copies the borrowed text into a std::string.
            self->algorithms.emplace_back(algorithm);
        }
        if (g_strcmp0(algorithm, "plain") == 0) {
            // The reply is an empty-string output plus one fixed session path, whatever the client
            // sent as input.
            g_dbus_method_invocation_return_value(
                invocation, g_variant_new("(vo)", g_variant_new_string(""), "/org/freedesktop/secrets/session/plain"));
        } else {
            g_dbus_method_invocation_return_dbus_error(invocation, "org.freedesktop.DBus.Error.NotSupported",
                                                       "only plain sessions are offered");
        }
    }

    // Also sets ready, so the constructor's wait wakes on a failure as well as on success.
    void fail(std::string text) {
        std::lock_guard lock(mutex);
        failure = std::move(text);
        ready = true;
        ready_changed.notify_all();
    }

    // Each step runs only if the one before it worked, so error holds the message of the first
    // step that failed.
    void run() {
        // With the context pushed, the connection and the registration attach to it, so the loop
        // made on the same context dispatches their calls.
        g_main_context_push_thread_default(context);
        GError* error = nullptr;
        gchar* address = g_dbus_address_get_for_bus_sync(G_BUS_TYPE_SESSION, nullptr, &error);
        // A connection of its own rather than the shared session-bus one, so closing it below
        // drops the bus name without affecting other users of the bus.
        GDBusConnection* connection =
            address ? g_dbus_connection_new_for_address_sync(
                          address,
                          static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                                            G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
                          nullptr, nullptr, &error)
                    : nullptr;
        g_free(address);
        GDBusNodeInfo* node = g_dbus_node_info_new_for_xml(introspection, nullptr);
        guint registration = 0;
        if (connection) {
            static const GDBusInterfaceVTable vtable = {&Impl::on_method_call, nullptr, nullptr, {}};
            registration = g_dbus_connection_register_object(connection, "/org/freedesktop/secrets",
                                                             node->interfaces[0], &vtable, this, nullptr, &error);
        }
        GVariant* reply = nullptr;
        if (registration) {
            // Flag 4: do not queue; the reply 1 means we are the primary owner.
            reply = g_dbus_connection_call_sync(connection, "org.freedesktop.DBus", "/org/freedesktop/DBus",
                                                "org.freedesktop.DBus", "RequestName",
                                                g_variant_new("(su)", bus_name.c_str(), 4u), G_VARIANT_TYPE("(u)"),
                                                G_DBUS_CALL_FLAGS_NONE, -1, nullptr, &error);
        }
        // Stays 0 whenever an earlier step failed; any reply other than 1 leaves error unset, so
        // fail receives the fixed text instead.
        guint32 owner = 0;
        if (reply) {
            g_variant_get(reply, "(u)", &owner);
            g_variant_unref(reply);
        }
        if (owner == 1) {
            {
                std::lock_guard lock(mutex);
                ready = true;
                ready_changed.notify_all();
            }
            // Blocks here until the destructor's queued quit runs.
            g_main_loop_run(loop);
        } else {
            fail(error ? error->message : "the fake service did not get its bus name");
        }
        // Teardown runs in the reverse order of set-up and ends by popping the context that was
        // pushed at the start.
        if (error) g_error_free(error);
        if (registration) g_dbus_connection_unregister_object(connection, registration);
        if (connection) {
            g_dbus_connection_close_sync(connection, nullptr, nullptr);
            g_object_unref(connection);
        }
        g_dbus_node_info_unref(node);
        g_main_context_pop_thread_default(context);
    }
};

PlainOnlySecretService::PlainOnlySecretService(std::string bus_name) : impl_(std::make_unique<Impl>()) {
    impl_->bus_name = std::move(bus_name);
    impl_->context = g_main_context_new();
    impl_->loop = g_main_loop_new(impl_->context, FALSE);
    // The thread captures the raw Impl pointer; this is sound because both ways out, the throw
    // below and the destructor, join the thread before impl_ is destroyed.
    impl_->thread = std::thread([impl = impl_.get()] { impl->run(); });
    std::unique_lock lock(impl_->mutex);
    // The predicate covers spurious wakeups and also the case where the thread set ready before
    // this wait began.
    impl_->ready_changed.wait(lock, [&] { return impl_->ready; });
    if (!impl_->failure.empty()) {
        // Copied while the lock is still held, because the text is used after unlocking.
        const std::string failure = impl_->failure;
        lock.unlock();
        // On the failure path run never enters the loop, so this join returns once cleanup is
        // done, and only then are the loop and the context freed.
        impl_->thread.join();
        g_main_loop_unref(impl_->loop);
        g_main_context_unref(impl_->context);
        throw std::runtime_error("fake Secret Service: " + failure);
    }
}

// The destructor is only reached after a successful constructor, so the loop is running or about
// to run when the quit is queued.
PlainOnlySecretService::~PlainOnlySecretService() {
    // Queued on the service's own context, so the quit cannot slip in before its loop runs.
    g_main_context_invoke(
        impl_->context,
        [](gpointer loop) {
            g_main_loop_quit(static_cast<GMainLoop*>(loop));
            return G_SOURCE_REMOVE;
        },
        impl_->loop);
    // Join before the unrefs, since the service thread uses the loop and the context until run
    // returns.
    impl_->thread.join();
    g_main_loop_unref(impl_->loop);
    g_main_context_unref(impl_->context);
}

// Returns a copy taken under the lock, so the caller never races the service thread's appends.
std::vector<std::string> PlainOnlySecretService::requested_algorithms() const {
    std::lock_guard lock(impl_->mutex);
    return impl_->algorithms;
}

}  // namespace qv::test
