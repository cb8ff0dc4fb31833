#include "hosts/gtk/notifications.h"

#include <algorithm>
#include <deque>
#include <optional>
#include <utility>
#include <vector>

#include <gio/gio.h>
#include <unistd.h>

#include "hosts/gtk/glib_util.h"

namespace quillmar::hosts::gtk {
namespace {

constexpr char kName[] = "org.freedesktop.Notifications";
constexpr char kPath[] = "/org/freedesktop/Notifications";
constexpr char kInterface[] = "org.freedesktop.Notifications";

// Plain text as body markup, its special characters as entities.
std::string escape_body_markup(const std::string& text) {
  const GCharPtr escaped(g_markup_escape_text(text.c_str(), static_cast<gssize>(text.size())));
  return escaped.get();
}

// The text of a failed call: a remote error without GDBus's prefix.
std::string call_error_text(GError* error) {
  if (error == nullptr)
    return "the notification service did not answer";
  g_dbus_error_strip_remote_error(error);
  return error_text(error, "the notification service did not answer");
}

}  // namespace

// Shared with the calls in flight, which hold it weakly: an answer that comes after
// the notifier is gone finds nothing to report to.
struct Notifier::State : std::enable_shared_from_this<State> {
  struct Waiting {
    std::string title;
    std::string body;
    Done done;
    gint64 deadline_us;
  };
  using Weak = std::weak_ptr<State>;

  State(std::string name, std::chrono::milliseconds timeout)
      : app_name(std::move(name)), reply_timeout(timeout) {}

  ~State() {
    if (expiry != 0)
      g_source_remove(expiry);
    if (watch != 0)
      g_bus_unwatch_name(watch);
    g_cancellable_cancel(cancellable);
    g_object_unref(cancellable);
    if (bus != nullptr)
      g_object_unref(bus);
  }

  std::string did_not_answer(const char* who) const {
    return std::string(who) + " did not answer within " + duration_text(reply_timeout);
  }

  void connect() {
    connecting = true;
    g_bus_get(
        G_BUS_TYPE_SESSION, cancellable,
        +[](GObject*, GAsyncResult* result, gpointer data) {
          const std::unique_ptr<Weak> weak(static_cast<Weak*>(data));
          GError* raw_error = nullptr;
          GDBusConnection* connection = g_bus_get_finish(result, &raw_error);
          const GErrorPtr error(raw_error);
          const auto self = weak->lock();
          if (!self) {
            if (connection != nullptr)
              g_object_unref(connection);
            return;
          }
          self->connecting = false;
          if (connection == nullptr) {
            self->fail_waiting("the session bus cannot be reached: " +
                               error_text(error.get(), "no address"));
            return;
          }
          self->bus = connection;
          self->follow_owner();
        },
        new Weak(weak_from_this()));
  }

  // The service's name changes hands when a notification service starts, ends or is
  // replaced; each owner may show different things.
  void follow_owner() {
    watch = g_bus_watch_name_on_connection(
        bus, kName, G_BUS_NAME_WATCHER_FLAGS_NONE,
        +[](GDBusConnection*, const gchar*, const gchar* owner, gpointer data) {
          if (const auto self = static_cast<Weak*>(data)->lock())
            self->read_capabilities(owner);
        },
        +[](GDBusConnection*, const gchar*, gpointer data) {
          if (const auto self = static_cast<Weak*>(data)->lock()) {
            // Without an owner the bus may still start a service for the next
            // notification; what that one reads is not known until it owns the name.
            ++self->owner_serial;
            self->reads_markup.reset();
            self->settle();
          }
        },
        new Weak(weak_from_this()), +[](gpointer data) { delete static_cast<Weak*>(data); });
  }

  void read_capabilities(const gchar* owner) {
    struct Reading {
      Weak state;
      unsigned serial;
    };
    const unsigned serial = ++owner_serial;
    settled = false;
    reads_markup.reset();
    g_dbus_connection_call(
        bus, owner, kPath, kInterface, "GetCapabilities", nullptr, G_VARIANT_TYPE("(as)"),
        G_DBUS_CALL_FLAGS_NO_AUTO_START, dbus_timeout(reply_timeout), cancellable,
        +[](GObject* source, GAsyncResult* result, gpointer data) {
          const std::unique_ptr<Reading> reading(static_cast<Reading*>(data));
          GVariant* reply =
              g_dbus_connection_call_finish(G_DBUS_CONNECTION(source), result, nullptr);
          std::optional<bool> markup;
          if (reply != nullptr) {
            GVariantIter* capabilities = nullptr;
            g_variant_get(reply, "(as)", &capabilities);
            const gchar* capability = nullptr;
            markup = false;
            while (g_variant_iter_loop(capabilities, "&s", &capability))
              markup = *markup || g_strcmp0(capability, "body-markup") == 0;
            g_variant_iter_free(capabilities);
            g_variant_unref(reply);
          }
          const auto self = reading->state.lock();
          // An answer of an owner that has gone since is no longer true.
          if (!self || reading->serial != self->owner_serial)
            return;
          self->reads_markup = markup;
          self->settle();
        },
        new Reading{weak_from_this(), serial});
  }

  // What the service shows is known (or cannot be): the notifications that waited for
  // it go out, each with what is left of its time.
  void settle() {
    settled = true;
    disarm_expiry();
    auto ready = std::exchange(waiting, {});
    const gint64 now = g_get_monotonic_time();
    for (auto& notification : ready) {
      const gint64 left_us = notification.deadline_us - now;
      if (left_us <= 0) {
        notification.done(support::fail(did_not_answer("the notification service")));
        continue;
      }
      send(notification.title, notification.body, std::move(notification.done),
           std::chrono::milliseconds(left_us / 1000 + 1));
    }
  }

  void send(const std::string& title, const std::string& body, Done done,
            std::chrono::milliseconds timeout) {
    struct Sending {
      Weak state;
      Done done;
    };
    // A service that cannot say whether it reads markup is taken as one that does:
    // escaped text shown raw is still readable, markup read from outside text is not.
    const std::string shown_body = reads_markup == false ? body : escape_body_markup(body);
    GVariantBuilder hints;
    g_variant_builder_init(&hints, G_VARIANT_TYPE("a{sv}"));
    g_variant_builder_add(&hints, "{sv}", "sender-pid",
                          g_variant_new_int64(static_cast<gint64>(::getpid())));
    g_dbus_connection_call(
        bus, kName, kPath, kInterface, "Notify",
        g_variant_new("(susss@asa{sv}i)", app_name.c_str(), 0u, "", title.c_str(),
                      shown_body.c_str(), g_variant_new_strv(nullptr, 0), &hints, -1),
        G_VARIANT_TYPE("(u)"), G_DBUS_CALL_FLAGS_NONE, dbus_timeout(timeout), cancellable,
        +[](GObject* source, GAsyncResult* result, gpointer data) {
          const std::unique_ptr<Sending> sending(static_cast<Sending*>(data));
          GError* raw_error = nullptr;
          GVariant* reply =
              g_dbus_connection_call_finish(G_DBUS_CONNECTION(source), result, &raw_error);
          const GErrorPtr error(raw_error);
          if (reply != nullptr)
            g_variant_unref(reply);
          const auto self = sending->state.lock();
          if (!self)
            return;
          if (reply != nullptr)
            sending->done({});
          else if (g_error_matches(error.get(), G_IO_ERROR, G_IO_ERROR_TIMED_OUT))
            sending->done(support::fail(self->did_not_answer("the notification service")));
          else
            sending->done(support::fail(call_error_text(error.get())));
        },
        new Sending{weak_from_this(), std::move(done)});
  }

  void wait(const std::string& title, const std::string& body, Done done) {
    const gint64 deadline =
        g_get_monotonic_time() +
        std::chrono::duration_cast<std::chrono::microseconds>(reply_timeout).count();
    waiting.push_back({title, body, std::move(done), deadline});
    arm_expiry();
    if (bus == nullptr && !connecting)
      connect();
  }

  // The notifications still waiting for the bus or the service when their time is up
  // fail; the others wait on.
  void arm_expiry() {
    if (expiry != 0 || waiting.empty())
      return;
    const gint64 left_us =
        std::max<gint64>(waiting.front().deadline_us - g_get_monotonic_time(), 0);
    expiry = g_timeout_add_full(
        G_PRIORITY_DEFAULT, static_cast<guint>(left_us / 1000 + 1),
        +[](gpointer data) {
          const auto self = static_cast<Weak*>(data)->lock();
          if (!self)
            return G_SOURCE_REMOVE;
          self->expiry = 0;
          const gint64 now = g_get_monotonic_time();
          std::vector<Waiting> expired;
          while (!self->waiting.empty() && self->waiting.front().deadline_us <= now) {
            expired.push_back(std::move(self->waiting.front()));
            self->waiting.pop_front();
          }
          self->arm_expiry();
          const std::string reason = self->did_not_answer(
              self->bus == nullptr ? "the session bus" : "the notification service");
          for (auto& notification : expired)
            notification.done(support::fail(reason));
          return G_SOURCE_REMOVE;
        },
        new Weak(weak_from_this()), +[](gpointer data) { delete static_cast<Weak*>(data); });
  }

  void disarm_expiry() {
    if (expiry != 0)
      g_source_remove(std::exchange(expiry, 0));
  }

  void fail_waiting(const std::string& reason) {
    disarm_expiry();
    for (auto& notification : std::exchange(waiting, {}))
      notification.done(support::fail(reason));
  }

  std::string app_name;
  std::chrono::milliseconds reply_timeout;
  // Cancelled when the notifier goes: what is in flight ends with it.
  GCancellable* cancellable = g_cancellable_new();
  GDBusConnection* bus = nullptr;
  bool connecting = false;
  guint watch = 0;
  // Counts the owners of the service's name, so that a late answer of an earlier
  // owner is told apart.
  unsigned owner_serial = 0;
  // The name's owner is known and its capabilities read (or found unreadable).
  bool settled = false;
  // Whether the service reads bodies as markup; nullopt where it cannot say.
  std::optional<bool> reads_markup;
  // Notifications shown before the service was settled, oldest first.
  std::deque<Waiting> waiting;
  guint expiry = 0;
};

Notifier::Notifier(std::string app_name, std::chrono::milliseconds reply_timeout)
    : state_(std::make_shared<State>(std::move(app_name), reply_timeout)) {
  // Followed from the start, so that the service's capabilities are known by the time
  // the first notification is shown.
  state_->connect();
}

Notifier::~Notifier() = default;

void Notifier::show(const std::string& title, const std::string& body, Done done) {
  if (state_->bus != nullptr && state_->settled)
    state_->send(title, body, std::move(done), state_->reply_timeout);
  else
    state_->wait(title, body, std::move(done));
}

std::optional<bool> Notifier::reads_body_markup() const {
  return state_->reads_markup;
}

}  // namespace quillmar::hosts::gtk
