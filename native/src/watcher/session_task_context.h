#pragma once

#include <string>

#include "shell/shell.h"
#include "support/clock.h"
#include "watcher/watcher_services.h"

namespace quillmar::watcher {

// What every session task uses besides its arguments: the clock for event times and
// waits, and desktop notifications. The clock outlives every task.
struct SessionTaskContext {
  support::Clock& clock;
  ShowNotification show_notification;  // without it no notification is shown
};

// Shows the notification when there is an application handle and a way to show it.
inline void notify(const SessionTaskContext& context, const shell::AppHandle& app,
                   const std::string& title, const std::string& body) {
  if (app && context.show_notification)
    context.show_notification(*app, title, body);
}

}  // namespace quillmar::watcher
