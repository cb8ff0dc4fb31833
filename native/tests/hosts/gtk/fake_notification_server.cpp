#include "fake_notification_server.h"

#include <future>

namespace quillmar::hosts::gtk {
namespace {

constexpr char kName[] = "org.freedesktop.Notifications";
constexpr char kPath[] = "/org/freedesktop/Notifications";
constexpr char kInterface[] = R"(
<node>
  <interface name="org.freedesktop.Notifications">
    <method name="GetCapabilities"><arg type="as" direction="out"/></method>
    <method name="Notify">
      <arg type="s" direction="in"/><arg type="u" direction="in"/>
      <arg type="s" direction="in"/><arg type="s" direction="in"/>
      <arg type="s" direction="in"/><arg type="as" direction="in"/>
      <arg type="a{sv}" direction="in"/><arg type="i" direction="in"/>
      <arg type="u" direction="out"/>
    </method>
    <method name="CloseNotification"><arg type="u" direction="in"/></method>
    <method name="GetServerInformation">
      <arg type="s" direction="out"/><arg type="s" direction="out"/>
      <arg type="s" direction="out"/><arg type="s" direction="out"/>
    </method>
    <signal name="NotificationClosed"><arg type="u"/><arg type="u"/></signal>
    <signal name="ActionInvoked"><arg type="u"/><arg type="s"/></signal>
  </interface>
</node>)";

// Runs `fn` on the thread that runs `context`, never on the caller's.
void post_to(GMainContext* context, std::function<void()> fn) {
  // The callback returns G_SOURCE_REMOVE so it runs once; the heap-held function is deleted by the
  // destroy notify when the source goes.
  GSource* source = g_idle_source_new();
  g_source_set_callback(
      source,
      +[](gpointer data) {
        (*static_cast<std::function<void()>*>(data))();
        return G_SOURCE_REMOVE;
      },
      new std::function<void()>(std::move(fn)),
      +[](gpointer data) { delete static_cast<std::function<void()>*>(data); });
  g_source_attach(source, context);
  // The attached context holds its own reference, so dropping ours keeps the source until it has
  // run.
  g_source_unref(source);
}

}  // namespace

FakeNotificationServer::FakeNotificationServer() {
  bus_ = g_test_dbus_new(G_TEST_DBUS_NONE);
  g_test_dbus_up(bus_);
  if (const char* address = g_test_dbus_get_bus_address(bus_))
    address_ = address;
  // With no address no thread starts, so thread_ is not joinable and the destructor skips the
  // join.
  if (address_.empty())
    return;
  context_ = g_main_context_new();
  loop_ = g_main_loop_new(context_, FALSE);
  thread_ = std::thread([this] {
    // As thread default, connections made on this thread dispatch their method calls here.
    g_main_context_push_thread_default(context_);
    g_main_loop_run(loop_);
    // Closed and released on the thread that made it, after the loop has stopped.
    if (connection_ != nullptr) {
      g_dbus_connection_close_sync(connection_, nullptr, nullptr);
      g_object_unref(connection_);
    }
    g_main_context_pop_thread_default(context_);
  });
  // serving_ records whether the first name request succeeded; replace checks it.
  serving_ = on_service_thread([this] { return start_service(); });
}

FakeNotificationServer::~FakeNotificationServer() {
  if (thread_.joinable()) {
    // A stalled loop would never run the quit posted next, and the join would hang.
    resume();
    post_to(context_, [this] { g_main_loop_quit(loop_); });
    thread_.join();
  }
  if (loop_ != nullptr)
    g_main_loop_unref(loop_);
  if (context_ != nullptr)
    g_main_context_unref(context_);
  g_test_dbus_down(bus_);
  g_object_unref(bus_);
}

// Blocks the caller until fn has run on the service thread, so capturing by reference holds;
// called from that thread itself it would wait forever.
bool FakeNotificationServer::on_service_thread(std::function<bool()> fn) {
  std::promise<bool> done;
  auto result = done.get_future();
  post_to(context_, [&] { done.set_value(fn()); });
  return result.get();
}

// On the serving thread: a connection of its own that takes the service's name (the
// bus hands the name over once an earlier connection has gone).
bool FakeNotificationServer::start_service() {
  // The old connection is closed synchronously first; while it holds the name, a request that does
  // not queue gets no ownership and this returns false.
  if (connection_ != nullptr) {
    g_dbus_connection_close_sync(connection_, nullptr, nullptr);
    g_clear_object(&connection_);
  }
  connection_ = g_dbus_connection_new_for_address_sync(
      address_.c_str(),
      static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                        G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
      nullptr, nullptr, nullptr);
  if (connection_ == nullptr)
    return false;
  GDBusNodeInfo* node = g_dbus_node_info_new_for_xml(kInterface, nullptr);
  // Static because the registration keeps the pointer; only method calls are handled, no
  // properties.
  static const GDBusInterfaceVTable vtable = {
      &FakeNotificationServer::on_method_call, nullptr, nullptr, {}};
  // this becomes user_data for on_method_call; a result of 0 means registration failed.
  const guint registered = g_dbus_connection_register_object(
      connection_, kPath, node->interfaces[0], &vtable, this, nullptr, nullptr);
  g_dbus_node_info_unref(node);
  if (registered == 0)
    return false;
  GVariant* reply = g_dbus_connection_call_sync(
      connection_, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus",
      "RequestName", g_variant_new("(su)", kName, 4u /* do not queue */), G_VARIANT_TYPE("(u)"),
      G_DBUS_CALL_FLAGS_NONE, -1, nullptr, nullptr);
  if (reply == nullptr)
    return false;
  guint32 result = 0;
  g_variant_get(reply, "(u)", &result);
  g_variant_unref(reply);
  return result == 1;  // the primary owner
}

bool FakeNotificationServer::replace(std::vector<std::string> capabilities) {
  {
    std::lock_guard lock(mutex_);
    capabilities_ = std::move(capabilities);
  }
  // Capabilities are stored first so the new service answers with them; without a first service
  // nothing is posted and false returns.
  return serving_ && on_service_thread([this] { return start_service(); });
}

void FakeNotificationServer::stall() {
  {
    std::lock_guard lock(mutex_);
    stalled_ = true;
  }
  // The serving thread's loop waits here: calls come in and stay unanswered.
  post_to(context_, [this] {
    std::unique_lock lock(mutex_);
    resumed_.wait(lock, [this] { return !stalled_; });
  });
}

void FakeNotificationServer::resume() {
  {
    std::lock_guard lock(mutex_);
    stalled_ = false;
  }
  // The flag was cleared under the lock first, so the waiting predicate sees it when woken.
  resumed_.notify_all();
}

void FakeNotificationServer::on_method_call(GDBusConnection*, const gchar*, const gchar*,
                                            const gchar*, const gchar* method_name,
                                            GVariant* parameters, GDBusMethodInvocation* invocation,
                                            gpointer user_data) {
  auto* self = static_cast<FakeNotificationServer*>(user_data);
  const std::string method = method_name;
  if (method == "GetCapabilities") {
    GVariantBuilder list;
    g_variant_builder_init(&list, G_VARIANT_TYPE("as"));
    {
      std::lock_guard lock(self->mutex_);
      // Counts every capability query, so tests can see how often a client asked.
      ++self->capability_reads_;
      for (const auto& capability : self->capabilities_)
        g_variant_builder_add(&list, "s", capability.c_str());
    }
    g_dbus_method_invocation_return_value(invocation, g_variant_new("(as)", &list));
  } else if (method == "GetServerInformation") {
    g_dbus_method_invocation_return_value(
        invocation, g_variant_new("(ssss)", "fake", "quillmar tests", "1.0", "1.2"));
  } else if (method == "Notify") {
    const gchar* app_name = nullptr;
    const gchar* summary = nullptr;
    const gchar* body = nullptr;
    // Notify's arguments 0, 3 and 4 are app name, summary and body; "&s" borrows pointers into
    // parameters, valid only during this call.
    g_variant_get_child(parameters, 0, "&s", &app_name);
    g_variant_get_child(parameters, 3, "&s", &summary);
    g_variant_get_child(parameters, 4, "&s", &body);
    guint32 id = 0;
    {
      std::lock_guard lock(self->mutex_);
      self->shown_.push_back({app_name, summary, body});
      // The id is the count after adding, so the first notification gets 1 and none gets 0.
      id = static_cast<guint32>(self->shown_.size());
    }
    g_dbus_method_invocation_return_value(invocation, g_variant_new("(u)", id));
  } else {
    // Other methods, such as CloseNotification, get an empty reply.
    g_dbus_method_invocation_return_value(invocation, nullptr);
  }
}

int FakeNotificationServer::capability_reads() const {
  std::lock_guard lock(mutex_);
  return capability_reads_;
}

std::vector<FakeNotificationServer::Shown> FakeNotificationServer::shown() const {
  std::lock_guard lock(mutex_);
  // Returned by value under the lock, so the caller's vector does not change as calls arrive.
  return shown_;
}

}  // namespace quillmar::hosts::gtk
