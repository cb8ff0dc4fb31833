/*
 * Binds the log watcher and game-detection commands to the dispatcher. Most handlers forward to a
 * watcher function on the shared log watcher or process monitor. answer() turns a Result<void>
 * into null or its error message. auto_start_log_watching joins the configured game folder, the
 * environment, a fresh process scan and a callback that starts watching into one call.
 */
#include "app/watcher_commands.h"

#include "app/process_monitor.h"
#include "watcher/auto_start.h"
#include "watcher/watcher_commands.h"

namespace quillmar::app {
namespace {

namespace json = support::json;

// Used by the commands whose watcher function can fail; success answers null.
CommandResult answer(support::Result<void> done) {
  if (!done)
    return std::unexpected(done.error().message());
  return nullptr;
}

CommandResult start_watching(const CommandArgs& args, CommandContext& context) {
  auto path = args.get<std::string>("logPath");
  if (!path)
    return std::unexpected(path.error());
  return answer(watcher::start_watching(context.state->log_watcher, *path));
}

// stop_watching, pause_uploads and resume_uploads have no result to check, so they always answer
// null.
CommandResult stop_watching(const CommandArgs&, CommandContext& context) {
  watcher::stop_watching(context.state->log_watcher);
  return nullptr;
}

CommandResult end_session(const CommandArgs&, CommandContext& context) {
  return answer(watcher::end_session(context.state->log_watcher));
}

CommandResult pause_uploads(const CommandArgs&, CommandContext& context) {
  watcher::pause_uploads(context.state->log_watcher);
  return nullptr;
}

CommandResult resume_uploads(const CommandArgs&, CommandContext& context) {
  watcher::resume_uploads(context.state->log_watcher);
  return nullptr;
}

// The clock is passed in, so the status is judged against the program's shared clock.
CommandResult get_watcher_status(const CommandArgs&, CommandContext& context) {
  return json::Ordered(
      watcher::get_watcher_status(context.state->log_watcher, context.services.clock));
}

// refresh_and_scan_for_wow already yields a command result, which is returned as it is.
CommandResult is_wow_running(const CommandArgs&, CommandContext& context) {
  return refresh_and_scan_for_wow(context.state->process_monitor);
}

// The game folder is copied while the settings lock is held only for that one statement, so the
// lock is not held during the auto-start. Both callbacks capture their own copies of the monitor
// and watcher handles taken from the context.
CommandResult auto_start_log_watching(const CommandArgs&, CommandContext& context) {
  const auto wow_directory = context.state->settings->lock()->settings.wow_directory;
  const auto monitor = context.state->process_monitor;
  const auto log_watcher = context.state->log_watcher;
  auto answer = watcher::auto_start_log_watching(
      wow_directory, context.services.env, [monitor] { return refreshed_processes(monitor); },
      [log_watcher](const std::filesystem::path& log) {
        return watcher::auto_start_watching(log_watcher, log);
      },
      context.app);
  if (!answer)
    return std::unexpected(answer.error().message());
  return std::move(*answer);
}

// Looks only at the environment; no shared state is involved.
CommandResult detect_wow_installations(const CommandArgs&, CommandContext& context) {
  return watcher::detect_wow_installations(context.services.env);
}

}  // namespace

// Each command name maps to the handler of the same name above.
void register_watcher_commands(Dispatcher& dispatcher) {
  dispatcher.add("start_watching", start_watching);
  dispatcher.add("stop_watching", stop_watching);
  dispatcher.add("end_session", end_session);
  dispatcher.add("pause_uploads", pause_uploads);
  dispatcher.add("resume_uploads", resume_uploads);
  dispatcher.add("get_watcher_status", get_watcher_status);
  dispatcher.add("is_wow_running", is_wow_running);
  dispatcher.add("auto_start_log_watching", auto_start_log_watching);
  dispatcher.add("detect_wow_installations", detect_wow_installations);
}

}  // namespace quillmar::app
