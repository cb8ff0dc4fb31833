#pragma once

#include <filesystem>
#include <functional>
#include <memory>

#include "app/app_state.h"
#include "app/dispatcher.h"
#include "platform/autostart.h"
#include "platform/browser.h"
#include "platform/token_protection.h"
#include "shell/host.h"
#include "support/clock.h"
#include "support/runtime.h"

namespace quillmar::app {

// The addresses and updater key the program was built with.
Addresses product_addresses();

using ContextFactory = std::function<std::shared_ptr<const shell::AppContext>()>;

struct RunOptions {
  shell::Host& host;
  ContextFactory build_context;
  support::Clock& clock;
  support::Runtime& runtime;
  Addresses addresses = product_addresses();
  std::filesystem::path machine_id_file = "/etc/machine-id";
  // The user's own session unless a test points it elsewhere.
  platform::Autostart autostart = platform::Autostart::of_this_user();
  // Off in tests that keep their own log capture.
  bool init_logging = true;
  // Opens the sign-in page; none: the user's default browser.
  platform::BrowserOpener open_browser;
  // Protects the saved tokens; none: under a key in the user's Secret Service.
  std::shared_ptr<platform::TokenProtection> token_protection;
};

// Starts the program and runs the host's event loop, which does not return in the
// product. Fatal start-up errors end the process with exit code 101.
void run(RunOptions options);

// The shared objects of start-up, built in the order of the AppState's fields.
// `auth` supplies what sign-in needs from outside (clock, token protection, browser);
// its defaults are the product's.
std::shared_ptr<AppState> build_app_state(const std::string& device_id, const Addresses& addresses,
                                          backend::AuthEnvironment auth = {});

// The setup hook: tray icon, the handler of a second start, the background tasks in
// their order (then the removal of the temporary folders that killed runs left), the
// overlay's window-event handler.
shell::Result<void> app_setup(const shell::AppHandle& app, const std::shared_ptr<AppState>& state,
                              Services& services);

// Writes the message to standard error and ends the process at once (no unwinding).
[[noreturn]] void fatal(const std::string& message);

}  // namespace quillmar::app
