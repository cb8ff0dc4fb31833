#include "hosts/gtk/single_instance.h"

#include <algorithm>
#include <condition_variable>
#include <mutex>
#include <stop_token>
#include <thread>

#include "hosts/gtk/glib_util.h"

namespace quillmar::hosts::gtk {
namespace {

constexpr char kBusName[] = "org.freedesktop.DBus";
constexpr char kBusPath[] = "/org/freedesktop/DBus";
constexpr std::chrono::milliseconds kLookupTimeout{1'000};

// Cancels `cancellable` once `timeout` has passed, unless it goes first: a bound for
// GLib's synchronous calls, which take a cancellable but wait on a silent peer for
// D-Bus's default 25 s.
class Deadline {
 public:
  Deadline(GCancellable* cancellable, std::chrono::milliseconds timeout)
      : thread_([cancellable, timeout](std::stop_token stop) {
          std::mutex mutex;
          std::condition_variable_any woken;
          std::unique_lock lock(mutex);
          woken.wait_for(lock, stop, timeout, [] { return false; });
          if (!stop.stop_requested())
            g_cancellable_cancel(cancellable);
        }) {}

 private:
  std::jthread thread_;
};

// A bounded question to the bus itself (never to another program).
GVariant* ask_bus(GDBusConnection* bus, const char* method, GVariant* parameters,
                  const char* reply_type, std::chrono::milliseconds timeout, GError** error) {
  return g_dbus_connection_call_sync(bus, kBusName, kBusPath, kBusName, method, parameters,
                                     G_VARIANT_TYPE(reply_type), G_DBUS_CALL_FLAGS_NONE,
                                     dbus_timeout(timeout), nullptr, error);
}

}  // namespace

SingleInstance::SingleInstance(const std::string& app_id, const std::string& program_name,
                               std::chrono::milliseconds timeout)
    : app_id_(app_id), program_name_(program_name), timeout_(timeout) {
  app_ = g_application_new(app_id.c_str(), G_APPLICATION_DEFAULT_FLAGS);
  g_signal_connect(app_, "activate", as_callback([](GApplication*, gpointer self) {
                     auto* instance = static_cast<SingleInstance*>(self);
                     if (instance->on_activate_)
                       instance->on_activate_();
                   }),
                   this);
  GCancellable* cancellable = g_cancellable_new();
  {
    const Deadline deadline(cancellable, timeout);
    GError* raw_error = nullptr;
    GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, cancellable, &raw_error);
    const GErrorPtr error(raw_error);
    if (bus != nullptr) {
      register_on(bus, cancellable);
      g_object_unref(bus);
    } else if (g_cancellable_is_cancelled(cancellable)) {
      problem_ = "The session bus did not answer within " + duration_text(timeout);
    } else {
      problem_ = "No session bus (" + error_text(error.get(), "no address") + ")";
    }
  }
  g_object_unref(cancellable);
}

SingleInstance::~SingleInstance() {
  g_object_unref(app_);
}

void SingleInstance::register_on(GDBusConnection* bus, GCancellable* cancellable) {
  // Synchronous: GLib asks the bus for the name and, when another program owns it,
  // that program for its actions. `cancellable` bounds both.
  GError* raw_error = nullptr;
  const bool registered = g_application_register(app_, cancellable, &raw_error);
  const GErrorPtr error(raw_error);
  if (registered && g_application_get_dbus_connection(app_) != nullptr) {
    outcome_ = g_application_get_is_remote(app_) ? Outcome::kRemote : Outcome::kOwner;
    return;
  }
  if (registered) {
    problem_ = "No session bus";
    return;
  }
  if (!g_cancellable_is_cancelled(cancellable)) {
    problem_ = "Registering " + app_id_ + " on the session bus failed (" +
               error_text(error.get(), "no reason given") + ")";
    return;
  }
  // Either the bus or the name's owner kept silent; the bus tells which.
  GError* raw_lookup_error = nullptr;
  GVariant* owner_reply = ask_bus(bus, "GetNameOwner", g_variant_new("(s)", app_id_.c_str()), "(s)",
                                  kLookupTimeout, &raw_lookup_error);
  const GErrorPtr lookup_error(raw_lookup_error);
  if (owner_reply == nullptr &&
      g_error_matches(lookup_error.get(), G_IO_ERROR, G_IO_ERROR_TIMED_OUT)) {
    problem_ = "The session bus did not answer within " + duration_text(timeout_);
    return;
  }
  std::string owner_text = "bus name " + app_id_;
  if (owner_reply != nullptr) {
    const gchar* owner = nullptr;
    g_variant_get(owner_reply, "(&s)", &owner);
    GVariant* pid_reply = ask_bus(bus, "GetConnectionUnixProcessID", g_variant_new("(s)", owner),
                                  "(u)", kLookupTimeout, nullptr);
    if (pid_reply != nullptr) {
      guint32 pid = 0;
      g_variant_get(pid_reply, "(u)", &pid);
      owner_text += ", process " + std::to_string(pid);
      g_variant_unref(pid_reply);
    }
    g_variant_unref(owner_reply);
  }
  outcome_ = Outcome::kOwnerSilent;
  problem_ = "The running " + program_name_ + " (" + owner_text + ") did not answer within " +
             duration_text(timeout_);
}

void SingleInstance::activate_owner() {
  g_application_activate(app_);
  // The request is queued on the connection; it must leave before the process ends.
  if (GDBusConnection* bus = g_application_get_dbus_connection(app_))
    g_dbus_connection_flush_sync(bus, nullptr, nullptr);
}

void SingleInstance::on_activate(std::function<void()> handler) {
  on_activate_ = std::move(handler);
}

void SingleInstance::release() {
  if (outcome_ != Outcome::kOwner)
    return;
  GDBusConnection* bus = g_application_get_dbus_connection(app_);
  if (bus == nullptr)
    return;
  // Synchronous: the bus has let the name go when the reply comes.
  GVariant* reply =
      ask_bus(bus, "ReleaseName", g_variant_new("(s)", app_id_.c_str()), "(u)", timeout_, nullptr);
  if (reply != nullptr)
    g_variant_unref(reply);
}

}  // namespace quillmar::hosts::gtk
