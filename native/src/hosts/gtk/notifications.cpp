#include "hosts/gtk/notifications.h"

#include <libnotify/notify.h>

#include "hosts/gtk/glib_util.h"

namespace quillmar::hosts::gtk {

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
  GObjectPtr<NotifyNotification> notification(
      notify_notification_new(title.c_str(), body.c_str(), nullptr));
  GError* raw_error = nullptr;
  if (!notify_notification_show(notification.get(), &raw_error)) {
    GErrorPtr error(raw_error);
    return support::fail(error_text(error.get(), "the notification service did not answer"));
  }
  return {};
}

}  // namespace quillmar::hosts::gtk
