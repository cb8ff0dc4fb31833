/*
 * Builds the program's shared state, runs the shell host and, from its setup hook, creates the
 * tray icon and starts the background tasks. run builds the AppState, the Services and the command
 * Dispatcher, builds the application context on a thread with a large stack, and then hands the
 * setup hook and the command handler to the host. Many tasks and handlers capture `services` by
 * reference, and it is a local of run. For that reason, when a host returns, run shuts the runtime
 * down before the watcher and the temporary folder are ended.
 */
#include "app/startup.h"

#include <cstdio>
#include <cstdlib>
#include <exception>

#include "app/commands.h"
#include "app/settings_init.h"
#include "app/sign_in_hooks.h"
#include "app/tray.h"
#include "app/update_checker.h"
#include "app/watcher_wiring.h"
#include "app/windows.h"
#include "backend/auth_tasks.h"
#include "config/build_config.h"
#include "platform/device_id.h"
#include "support/logging.h"
#include "support/thread.h"

namespace quillmar::app {
namespace {

using support::make_shared_guarded;
using support::Shared;

// This is the stack size of the context-building thread. The fatal message in run names it as
// 8MiB, so the two must change together.
constexpr std::size_t kContextStackBytes = 8 * 1024 * 1024;
// This is the process exit code used by fatal, the 101 that the header promises.
constexpr int kFatalExitCode = 101;

// Without an HTTP client the program cannot run, so a build failure ends the process instead of
// returning an error.
support::HttpClient build_http_client(support::HttpClientConfig config) {
  auto client = support::HttpClient::create(std::move(config));
  if (!client)
    fatal("Failed to build HTTP client: " + client.error().message());
  return std::move(*client);
}

void wire_watcher_handles_task(Services& services, Shared<watcher::LogWatcher> log_watcher,
                               Shared<backend::ApiClient> api_client,
                               Shared<model::SettingsManager> settings) {
  // Both handles are set under a single lock, so the watcher never holds one without the other.
  services.runtime.spawn("wire_watcher", [log_watcher, api_client, settings] {
    auto watcher = log_watcher->lock();
    watcher->api_client_handle = api_client;
    watcher->settings_handle = settings;
  });
}

void store_app_handle_in_watcher_task(Services& services, Shared<watcher::LogWatcher> log_watcher,
                                      shell::AppHandle app) {
  services.runtime.spawn("store_app_handle",
                         [log_watcher, app] { log_watcher->lock()->app_handle = app; });
}

void start_process_monitor_task(Services& services, Shared<ProcessMonitor> process_monitor,
                                shell::AppHandle app) {
  // The reference to services stays valid because run shuts the runtime down before services
  // leaves scope.
  services.runtime.spawn("start_process_monitor", [process_monitor, app, &services] {
    process_monitor->lock()->start_monitoring(app, services.runtime, services.clock);
  });
}

void start_update_checker_task(Services& services, Shared<ProcessMonitor> process_monitor,
                               shell::AppHandle app) {
  // The stop token lets the checker's waits and its update check end early when a stop is
  // requested.
  services.runtime.spawn("update_checker", [process_monitor, app, &services](std::stop_token stop) {
    run_update_checker(app, process_monitor, services, stop);
  });
}

// The session copies of runs that were killed or crashed: the game's log still holds
// every line, so nothing is lost with them.
void remove_leftover_temp_dirs_task(Services& services) {
  services.runtime.spawn("remove_leftover_temp_dirs", [&services] {
    // remove_leftovers yields the folders it removed, and each one gets its own log line.
    for (const auto& folder : services.temp_dir.remove_leftovers()) {
      support::logger(support::targets::kLib)
          ->info("Removed the temporary folder of an earlier run: {}",
                 support::log_quoted(folder.string()));
    }
  });
}

}  // namespace

Addresses product_addresses() {
  return {.api_base_url = std::string(config::kApiBaseUrl),
          .web_base_url = std::string(config::kWebBaseUrl),
          .update_endpoint = std::string(config::kUpdateEndpoint),
          .updater_pubkey = std::string(config::kUpdaterPubkey)};
}

void fatal(const std::string& message) {
  std::fputs((message + "\n").c_str(), stderr);
  std::fflush(stderr);
  std::_Exit(kFatalExitCode);
}

// The auth manager is built before the API client because the client holds it. The client starts
// with its own empty token slot.
std::shared_ptr<AppState> build_app_state(const std::string& device_id, const Addresses& addresses,
                                          backend::AuthEnvironment auth) {
  auto state = std::make_shared<AppState>();

  auto auth_state =
      make_shared_guarded<backend::AuthState>(backend::AuthState::signed_out(device_id));
  auto auth_context = std::make_shared<const backend::AuthContext>(
      addresses.api_base_url, addresses.web_base_url, std::move(auth));
  state->auth_manager = make_shared_guarded<backend::AuthManager>(auth_state, auth_context);

  auto token_slot = make_shared_guarded<std::optional<std::string>>();
  // API calls get a 30 s limit with a 10 s connect limit. The upload client below allows 300 s and
  // sets no separate connect limit.
  auto api_http = build_http_client({.timeout = std::chrono::seconds(30),
                                     .connect_timeout = std::chrono::seconds(10),
                                     .user_agent = std::string(config::kUserAgent)});
  state->api_client = make_shared_guarded<backend::ApiClient>(
      token_slot, std::move(api_http), state->auth_manager, addresses.api_base_url);

  state->log_watcher = make_shared_guarded<watcher::LogWatcher>();
  state->process_monitor = make_shared_guarded<ProcessMonitor>();

  auto upload_http = build_http_client({.timeout = std::chrono::seconds(300),
                                        .connect_timeout = std::nullopt,
                                        .user_agent = std::string(config::kUserAgent)});
  state->file_uploader =
      make_shared_guarded<upload::FileUploader>(std::move(upload_http), addresses.api_base_url);
  // Settings start with their defaults and are filled later by init_settings_task.
  state->settings = make_shared_guarded<model::SettingsManager>();
  return state;
}

void run(RunOptions options) {
  if (options.init_logging)
    support::init_logging_from_env();
  support::logger(support::targets::kLib)->info("Starting Quillmar Desktop v{}", config::kVersion);

  // The device id seeds the signed-out auth state built next.
  const std::string device_id = platform::device_id(options.machine_id_file);

  auto state = build_app_state(device_id, options.addresses,
                               {.clock = &options.clock,
                                .protection = options.token_protection,
                                .open_browser = options.open_browser});
  Services services{options.runtime, options.clock, options.addresses, platform::PrivateTempDir(),
                    options.autostart};
  // The watcher's services are wired inline under its lock. Only the handles are left to a task.
  wire_watcher_services(*state->log_watcher->lock(), services);
  wire_watcher_handles_task(services, state->log_watcher, state->api_client, state->settings);
  // This is created before the Dispatcher takes the state, so commands find it present.
  state->watcher_status = make_shared_guarded<WatcherStatus>();

  Dispatcher dispatcher(state, services);
  register_commands(dispatcher);

  std::shared_ptr<const shell::AppContext> context;
  // Failing to start the thread and any exception caught from the factory both end the process
  // through fatal.
  try {
    auto started = support::run_on_thread_with_stack(kContextStackBytes, "context",
                                                     [&] { context = options.build_context(); });
    if (!started) {
      fatal("unable to create thread with 8MiB stack: " + started.error().message());
    }
  } catch (const std::exception& e) {
    fatal(std::string("the generated application context panicked during creation: ") + e.what());
  }

  // The dispatcher is captured by reference; it stays valid because host.run returns before run
  // does.
  auto result = options.host.run(
      context,
      [state, &services](const shell::AppHandle& app) { return app_setup(app, state, services); },
      [&dispatcher](shell::CommandCall& call) { return dispatcher.invoke(call); });
  if (!result)
    fatal("error while running the Quillmar application: " + result.error().message());
  // Only test hosts return: let the tasks and the watcher's workers end before the
  // services they use go.
  options.runtime.shutdown();
  state->log_watcher->lock()->end_watch();
  services.temp_dir.remove();
}

shell::Result<void> app_setup(const shell::AppHandle& app, const std::shared_ptr<AppState>& state,
                              Services& services) {
  // Setup starts with the signed-out menu. The sign-in tasks replace it through the set_tray_menu
  // hook.
  const auto menu = build_tray_menu(false);
  const auto icon = app->default_window_icon();
  // A missing icon fails setup before any handler or task is installed.
  if (!icon)
    return support::fail("the application context has no default window icon");

  // The shell keeps these handlers; they hold it weakly so that it can be released.
  const std::weak_ptr<shell::Shell> weak_app = app;
  shell::TrayIconOptions options;
  options.id = std::string(kMainTrayId);
  options.icon = *icon;
  options.menu = menu;
  options.tooltip = "Quillmar Desktop";
  options.title = "Quillmar";
  // A left click is handled by on_tray_icon_event, which toggles the overlay, so it must not also
  // open the menu.
  options.menu_on_left_click = false;
  // Once the shell has been released, lock() fails and the event is dropped.
  options.on_menu_event = [weak_app, state, &services](const shell::TrayMenuEvent& event) {
    if (auto shell = weak_app.lock()) {
      TrayContext context{shell, state, services};
      on_tray_menu_event(context, event);
    }
  };
  options.on_icon_event = [weak_app](const shell::TrayIconEvent& event) {
    if (auto shell = weak_app.lock())
      on_tray_icon_event(*shell, event);
  };
  if (auto created = app->create_tray_icon(std::move(options)); !created)
    return created;
  // A clean exit leaves no temporary file behind (an update's running installer aside).
  app->on_exit([&services] { services.temp_dir.remove(); });
  // The program started again while it runs shows itself as the tray's "Show Overlay".
  app->on_second_start([weak_app] {
    if (auto shell = weak_app.lock()) {
      support::logger(support::targets::kLib)->info("Started again: showing the overlay");
      show_and_focus_overlay(*shell);
    }
  });

  // The tasks are spawned in this order, and app_setup does not wait for any of them.
  store_app_handle_in_watcher_task(services, state->log_watcher, app);
  services.runtime.spawn("auth_init", [app, state] {
    backend::auth_init_task(app, state->auth_manager, sign_in_hooks(*state), state->api_client);
  });
  init_settings_task(services, state->settings, app);
  services.runtime.spawn("periodic_token_refresh", [state, &services](std::stop_token stop) {
    backend::periodic_token_refresh_task(state->auth_manager, state->api_client,
                                         sign_in_hooks(*state), services.clock, stop);
  });
  start_process_monitor_task(services, state->process_monitor, app);
  start_update_checker_task(services, state->process_monitor, app);
  remove_leftover_temp_dirs_task(services);

  // The handler is registered only when the overlay window exists at setup; the result of
  // registering it is ignored.
  if (app->has_window(kOverlayLabel)) {
    (void)app->on_window_event(kOverlayLabel,
                               [weak_app, settings = state->settings](shell::WindowEvent& event) {
                                 if (auto shell = weak_app.lock())
                                   on_overlay_window_event(*shell, settings, event);
                               });
  }
  return {};
}

}  // namespace quillmar::app
