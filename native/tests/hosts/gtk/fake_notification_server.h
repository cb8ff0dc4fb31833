#pragma once

#include <mutex>
#include <ostream>
#include <string>
#include <thread>
#include <vector>

#include <gio/gio.h>

namespace quillmar::hosts::gtk {

// A notification service (org.freedesktop.Notifications) on a private session bus
// of its own, which it puts in DBUS_SESSION_BUS_ADDRESS while it lives. It serves on a
// thread of its own, so that callers on the main thread may wait for its answers, and
// records what it was asked to show.
class FakeNotificationServer {
 public:
  struct Shown {
    std::string summary;
    std::string body;
    friend bool operator==(const Shown&, const Shown&) = default;
    friend void PrintTo(const Shown& shown, std::ostream* out) {
      *out << "{\"" << shown.summary << "\", \"" << shown.body << "\"}";
    }
  };

  FakeNotificationServer();
  ~FakeNotificationServer();
  FakeNotificationServer(const FakeNotificationServer&) = delete;
  FakeNotificationServer& operator=(const FakeNotificationServer&) = delete;

  // Whether the bus runs and the service owns its name there.
  bool serving() const { return serving_; }
  // What GetCapabilities answers (default: "body").
  void set_capabilities(std::vector<std::string> capabilities);
  std::vector<Shown> shown() const;

 private:
  static void on_method_call(GDBusConnection* connection, const gchar* sender,
                             const gchar* object_path, const gchar* interface_name,
                             const gchar* method_name, GVariant* parameters,
                             GDBusMethodInvocation* invocation, gpointer user_data);
  bool publish(GDBusConnection* connection);

  GTestDBus* bus_ = nullptr;
  GMainContext* context_ = nullptr;
  GMainLoop* loop_ = nullptr;
  std::thread thread_;
  bool serving_ = false;

  mutable std::mutex mutex_;
  std::vector<std::string> capabilities_{"body"};
  std::vector<Shown> shown_;
};

}  // namespace quillmar::hosts::gtk
