/*
 * Handles the three update commands the page invokes. Each command starts with obtain_and_check,
 * which creates the updater and checks for a new version. check_for_updates answers with the
 * version or null, check_for_updates_detailed answers with an object, and
 * download_and_install_update downloads into the private temporary folder and starts the
 * installer. Download progress and failures are emitted to the page as events. Errors reach the
 * page as plain text.
 */
#include "app/update_commands.h"

#include <cstdint>
#include <mutex>

#include "app/update_checker.h"
#include "config/build_config.h"
#include "platform/spawn_detached.h"
#include "support/json.h"
#include "support/logging.h"

namespace quillmar::app {
namespace {

namespace json = support::json;

// These are the notes the detailed answer carries when the update has no body.
constexpr std::string_view kDefaultNotes = "New version available with improvements and bug fixes.";

std::shared_ptr<spdlog::logger> lib_log() {
  return support::logger(support::targets::kLib);
}

std::unexpected<std::string> answer_error(std::string text) {
  return std::unexpected(std::move(text));
}

struct Checked {
  Updater updater;
  std::optional<Update> update;
};

// Obtains the updater (only an unusable configuration fails) and checks. A failed
// check is logged and, when `report_to` is given, also sent to it as `update-error`.
std::expected<Checked, std::string> obtain_and_check(const Services& services,
                                                     shell::Shell* report_to) {
  auto updater = Updater::create(updater_config(services.addresses));
  if (!updater)
    return answer_error("Failed to get updater: " + updater.error().message());
  // The check uses the runtime's stop token, so a runtime stop can end it early.
  auto found = updater->check(services.runtime.stop_token());
  if (!found) {
    std::string text = "Update check failed: " + found.error().message();
    lib_log()->error("{}", text);
    // Only the download command passes a shell; the two check commands return the error without
    // emitting an event.
    if (report_to)
      (void)shell::emit_json(*report_to, "update-error", json::Json(found.error().message()));
    return answer_error(std::move(text));
  }
  return Checked{std::move(*updater), std::move(*found)};
}

void log_update_available(const Update& update) {
  lib_log()->info("Update available: {} -> {}", update.current_version, update.version);
}

CommandResult check_for_updates(const CommandArgs&, CommandContext& context) {
  lib_log()->info("Manual update check triggered");
  auto checked = obtain_and_check(context.services, nullptr);
  if (!checked)
    return answer_error(std::move(checked.error()));
  const auto& found = checked->update;
  if (!found) {
    lib_log()->info("No updates available (current version is latest)");
    // A null answer means no update; otherwise the answer is the new version string.
    return nullptr;
  }
  log_update_available(*found);
  emit_update_available(*context.app, *found);
  return found->version;
}

CommandResult check_for_updates_detailed(const CommandArgs&, CommandContext& context) {
  lib_log()->info("Detailed update check triggered");
  auto checked = obtain_and_check(context.services, nullptr);
  if (!checked)
    return answer_error(std::move(checked.error()));
  // Ordered keeps the keys in insertion order, and both branches write the same four keys. With no
  // update, version and current_version are both the built version and notes is empty.
  json::Ordered result = json::Ordered::object();
  if (!checked->update) {
    const std::string current(config::kVersion);
    lib_log()->info("No updates available (current: {})", current);
    result["available"] = false;
    result["version"] = current;
    result["notes"] = "";
    result["current_version"] = current;
    return result;
  }
  const auto& update = *checked->update;
  log_update_available(update);
  result["available"] = true;
  result["version"] = update.version;
  result["notes"] = update.body.value_or(std::string(kDefaultNotes));
  result["current_version"] = update.current_version;
  return result;
}

CommandResult download_and_install_update(const CommandArgs&, CommandContext& context) {
  auto& services = context.services;
  auto& shell = *context.app;
  lib_log()->info("Starting update download...");
  auto checked = obtain_and_check(services, &shell);
  if (!checked)
    return answer_error(std::move(checked.error()));
  if (!checked->update) {
    lib_log()->info("No update available to download");
    return answer_error("No update available");
  }
  const auto& update = *checked->update;
  lib_log()->info("Downloading update {} -> {}", update.current_version, update.version);

  const auto failed = [&](const support::Error& error) -> CommandResult {
    lib_log()->error("Failed to install update: {}", error.message());
    (void)shell::emit_json(shell, "update-error", json::Json(error.message()));
    return answer_error("Failed to install update: " + error.message());
  };

  // try_to_lock makes a second install fail at once instead of waiting. The lock is held until the
  // function returns, which covers both the download and the installer start.
  std::unique_lock busy(services.update_installer.busy, std::try_to_lock);
  if (!busy.owns_lock()) {
    // Not an update-error: the page's own download is still running.
    const std::string reason = "another update is already being installed";
    lib_log()->error("Failed to install update: {}", reason);
    return answer_error("Failed to install update: " + reason);
  }
  // A missing temporary folder goes through `failed`, so it is also emitted as `update-error`.
  auto private_dir = services.temp_dir.get();
  if (!private_dir)
    return failed(private_dir.error());

  // The configured launcher is copied and its start is wrapped. A successful start marks the
  // installer to be kept, so a later removal of the temporary folder leaves it in place.
  InstallerLauncher launcher = services.update_installer.launcher;
  // The installer runs on from its folder after the program has ended.
  launcher.start = [start = std::move(launcher.start),
                    &services](const std::filesystem::path& installer) -> support::Result<void> {
    // With no start configured, the installer is spawned detached and holds a descriptor of the
    // temporary folder.
    auto started =
        start ? start(installer)
              : platform::spawn_detached(installer, {}, services.temp_dir.hold_descriptor());
    if (started)
      services.temp_dir.keep(installer);
    return started;
  };
  // By default, the installer's exit request ends the app through the shell with the given code.
  if (!launcher.exit)
    launcher.exit = [app = context.app](int code) { app->exit(code); };

  std::uint64_t received = 0;
  DownloadObserver observer{
      .on_chunk =
          [&](std::size_t length, std::optional<std::uint64_t> total) {
            // `received` adds up the chunk lengths. For example, chunks of 4096 and 2048 bytes of
            // unknown size send progress 4096 and then 6144, each with total 0.
            received += length;
            json::Ordered progress = json::Ordered::object();
            progress["progress"] = received;
            progress["total"] = total.value_or(0);
            (void)shell::emit_json(shell, "update-progress", progress);
          },
      .on_finished =
          [&] {
            lib_log()->info("Download complete, installing...");
            (void)shell::emit_json(shell, "update-status", json::Json("Installing update..."));
          },
  };
  auto installed = checked->updater.download_and_install(update, observer, *private_dir, launcher,
                                                         services.runtime.stop_token());
  if (!installed)
    return failed(installed.error());
  // `update-ready` is emitted with a null payload only after download_and_install succeeds.
  lib_log()->info("Update installed successfully");
  (void)shell.emit("update-ready", "null");
  return nullptr;
}

}  // namespace

// These names are the command strings the page invokes.
void register_update_commands(Dispatcher& dispatcher) {
  dispatcher.add("check_for_updates", check_for_updates);
  dispatcher.add("check_for_updates_detailed", check_for_updates_detailed);
  dispatcher.add("download_and_install_update", download_and_install_update);
}

}  // namespace quillmar::app
