#pragma once

#include <condition_variable>
#include <functional>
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
// records what it was asked.
class FakeNotificationServer {
 public:
  struct Shown {
    std::string app_name;
    std::string summary;
    std::string body;
    friend bool operator==(const Shown&, const Shown&) = default;
    friend void PrintTo(const Shown& shown, std::ostream* out) {
      *out << "{\"" << shown.app_name << "\", \"" << shown.summary << "\", \"" << shown.body
           << "\"}";
    }
  };

  // The service owns its name and answers GetCapabilities with "body".
  FakeNotificationServer();
  ~FakeNotificationServer();
  FakeNotificationServer(const FakeNotificationServer&) = delete;
  FakeNotificationServer& operator=(const FakeNotificationServer&) = delete;

  // Whether the bus runs and the service owns its name there.
  bool serving() const { return serving_; }
  // The service ends and a new one (another connection, so another owner of the name)
  // takes its place, answering GetCapabilities with `capabilities`. Not while stalled.
  bool replace(std::vector<std::string> capabilities);
  // From now on the service takes calls but answers none, as a stopped process does,
  // until resume() (or its end).
  void stall();
  void resume();

  std::vector<Shown> shown() const;
  // How often the service was asked for its capabilities.
  int capability_reads() const;

 private:
  static void on_method_call(GDBusConnection* connection, const gchar* sender,
                             const gchar* object_path, const gchar* interface_name,
                             const gchar* method_name, GVariant* parameters,
                             GDBusMethodInvocation* invocation, gpointer user_data);
  // Runs `fn` on the serving thread and waits for it.
  bool on_service_thread(std::function<bool()> fn);
  bool start_service();

  GTestDBus* bus_ = nullptr;
  std::string address_;
  GMainContext* context_ = nullptr;
  GMainLoop* loop_ = nullptr;
  std::thread thread_;
  bool serving_ = false;
  // The service's connection; touched on the serving thread only.
  GDBusConnection* connection_ = nullptr;

  mutable std::mutex mutex_;
  std::condition_variable resumed_;
  bool stalled_ = false;
  std::vector<std::string> capabilities_{"body"};
  int capability_reads_ = 0;
  std::vector<Shown> shown_;
};

}  // namespace quillmar::hosts::gtk
