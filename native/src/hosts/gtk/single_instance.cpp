#include "hosts/gtk/single_instance.h"

#include "hosts/gtk/glib_util.h"

namespace quillmar::hosts::gtk {

SingleInstance::SingleInstance(const std::string& app_id) : app_id_(app_id) {
  app_ = g_application_new(app_id.c_str(), G_APPLICATION_DEFAULT_FLAGS);
  g_signal_connect(app_, "activate", as_callback([](GApplication*, gpointer self) {
                     auto* instance = static_cast<SingleInstance*>(self);
                     if (instance->on_activate_)
                       instance->on_activate_();
                   }),
                   this);
  // Without a session bus GLib registers the program as the only one it knows of.
  registered_ = g_application_register(app_, nullptr, nullptr);
}

SingleInstance::~SingleInstance() {
  g_object_unref(app_);
}

bool SingleInstance::is_remote() const {
  return registered_ && g_application_get_is_remote(app_);
}

bool SingleInstance::is_unique() const {
  return registered_ && g_application_get_dbus_connection(app_) != nullptr;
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
  if (!is_unique() || is_remote())
    return;
  GDBusConnection* bus = g_application_get_dbus_connection(app_);
  // Synchronous: the bus has let the name go when the reply comes.
  GVariant* reply = g_dbus_connection_call_sync(
      bus, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus", "ReleaseName",
      g_variant_new("(s)", app_id_.c_str()), G_VARIANT_TYPE("(u)"), G_DBUS_CALL_FLAGS_NONE, -1,
      nullptr, nullptr);
  if (reply != nullptr)
    g_variant_unref(reply);
}

}  // namespace quillmar::hosts::gtk
