/*
 * Periodically checks for a new version and announces the first one found. run_update_checker
 * waits, asks the process monitor whether the game is running and, when it is not, creates an
 * updater and checks. A found update is emitted as `update-available`, the update window is
 * opened, and the task returns.
 */
#include "app/update_checker.h"

#include <chrono>

#include "app/windows.h"
#include "config/build_config.h"
#include "support/json.h"
#include "support/logging.h"

namespace quillmar::app {
namespace {

using namespace std::chrono_literals;

constexpr auto kFirstCheckDelay = 10s;
constexpr auto kCheckInterval = 1h;

}  // namespace

UpdaterConfig updater_config(const Addresses& addresses) {
  return {addresses.update_endpoint, addresses.updater_pubkey, std::string(config::kVersion),
          addresses.update_packages_over_http};
}

void emit_update_available(shell::Shell& shell, const Update& update) {
  support::json::Json payload = {
      {"body", update.body ? support::json::Json(*update.body) : support::json::Json(nullptr)},
      {"currentVersion", update.current_version},
      {"newVersion", update.version},
  };
  (void)shell::emit_json(shell, "update-available", payload);
}

void run_update_checker(const shell::AppHandle& app,
                        const support::Shared<ProcessMonitor>& process_monitor, Services& services,
                        std::stop_token stop) {
  const auto log = support::logger(support::targets::kLib);
  log->info("Update checker starting, will check in 10 seconds...");
  // sleep_for returns false when a stop is requested, and the task then ends without checking.
  if (!services.clock.sleep_for(kFirstCheckDelay, stop))
    return;
  for (;;) {
    // While the game runs, the whole pass is skipped and the next try comes an hour later.
    if (refresh_and_scan_for_wow(process_monitor)) {
      log->info("WoW is running, skipping update check to avoid interruption");
    } else {
      log->info("Checking for updates (periodic)...");
      // A new updater is created on each pass, so a failure to create one is retried on the next
      // pass.
      if (auto updater = Updater::create(updater_config(services.addresses)); !updater) {
        log->error("Failed to get updater: {}", updater.error().message());
      } else {
        log->info("Updater obtained, checking for updates...");
        auto found = updater->check(stop);
        if (!found) {
          log->error("Failed to check for updates: {}", found.error().message());
        } else if (!*found) {
          log->info("No updates available (current version is latest)");
        } else {
          const auto& update = **found;
          log->info("Update available: {} -> {}", update.current_version, update.version);
          emit_update_available(*app, update);
          (void)open_window(*app, update_window_options());
          // The task ends after the first update it finds and makes no further checks until the
          // next start.
          return;
        }
      }
      log->info("Next update check in 1 hour");
    }
    if (!services.clock.sleep_for(kCheckInterval, stop))
      return;
  }
}

}  // namespace quillmar::app
