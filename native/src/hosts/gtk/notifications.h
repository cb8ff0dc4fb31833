#pragma once

#include <string>

#include "support/error.h"

namespace quillmar::hosts::gtk {

// Desktop notifications through libnotify (the freedesktop notification service on the
// session bus). Main thread.
class Notifier {
 public:
  explicit Notifier(std::string app_name) : app_name_(std::move(app_name)) {}
  ~Notifier();
  Notifier(const Notifier&) = delete;
  Notifier& operator=(const Notifier&) = delete;

  // A notification with a title and a body, nothing else set on it; both are plain
  // text, the body escaped where the service reads it as markup. Fails when no
  // notification service answers.
  support::Result<void> show(const std::string& title, const std::string& body);

 private:
  std::string app_name_;
  bool initialized_ = false;
};

}  // namespace quillmar::hosts::gtk
