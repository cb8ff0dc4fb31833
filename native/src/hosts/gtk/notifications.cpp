#include "hosts/gtk/notifications.h"

#include <libnotify/notify.h>

#include "hosts/gtk/glib_util.h"

namespace quillmar::hosts::gtk {
namespace {

// Whether the notification service reads bodies as markup (its "body-markup"
// capability). A service that cannot say counts as one that does: escaped text shown
// raw is still readable, markup read from outside text is not.
bool reads_body_markup() {
  GList* capabilities = notify_get_server_caps();
  if (capabilities == nullptr)
    return true;
  bool markup = false;
  for (GList* it = capabilities; it != nullptr; it = it->next)
    markup = markup || g_strcmp0(static_cast<const char*>(it->data), "body-markup") == 0;
  g_list_free_full(capabilities, g_free);
  return markup;
}

// Plain text as body markup, its special characters as entities.
std::string escape_body_markup(const std::string& text) {
  const GCharPtr escaped(g_markup_escape_text(text.c_str(), static_cast<gssize>(text.size())));
  return escaped.get();
}

}  // namespace

Notifier::~Notifier() {
  if (initialized_)
    notify_uninit();
}

support::Result<void> Notifier::show(const std::string& title, const std::string& body) {
  // Initialised on first use: the session bus is reached only when a notification is
  // actually shown.
  if (!initialized_) {
    if (!notify_init(app_name_.c_str()))
      return support::fail("the notification library could not be initialised");
    initialized_ = true;
  }
  // Both are plain text, but a service that reads markup reads it in the body (never
  // in the title).
  const std::string shown_body = reads_body_markup() ? escape_body_markup(body) : body;
  GObjectPtr<NotifyNotification> notification(
      notify_notification_new(title.c_str(), shown_body.c_str(), nullptr));
  GError* raw_error = nullptr;
  if (!notify_notification_show(notification.get(), &raw_error)) {
    GErrorPtr error(raw_error);
    return support::fail(error_text(error.get(), "the notification service did not answer"));
  }
  return {};
}

}  // namespace quillmar::hosts::gtk
