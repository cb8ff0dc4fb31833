#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "support/error.h"

namespace quillmar::hosts::gtk {

// Desktop notifications through the freedesktop notification service
// (org.freedesktop.Notifications on the session bus), reached only by asynchronous
// calls: the main loop goes on whether the service answers, is slow, stopped or gone.
// What the service can show (its capabilities) is read once from each owner of its
// name. Main thread.
class Notifier {
 public:
  using Done = std::function<void(support::Result<void>)>;

  static constexpr std::chrono::milliseconds kReplyTimeout{10'000};

  // Connects to the session bus and starts following the service's name. `app_name`
  // is the sender shown with every notification; `reply_timeout` bounds each wait for
  // the bus or the service.
  explicit Notifier(std::string app_name, std::chrono::milliseconds reply_timeout = kReplyTimeout);
  ~Notifier();
  Notifier(const Notifier&) = delete;
  Notifier& operator=(const Notifier&) = delete;

  // Sends a notification with a title and a body, nothing else set on it, and returns
  // at once. Both are plain text; the body is escaped unless the service is known to
  // show bodies as they are (it reads them as markup otherwise). `done` runs once, on
  // the main thread, with a failure when no notification service took it within the
  // reply time-out; never after the notifier is gone.
  void show(const std::string& title, const std::string& body, Done done);

  // Whether the service's present owner said it reads bodies as markup; nullopt until
  // it has said (or where it cannot).
  std::optional<bool> reads_body_markup() const;

 private:
  struct State;
  std::shared_ptr<State> state_;
};

}  // namespace quillmar::hosts::gtk
