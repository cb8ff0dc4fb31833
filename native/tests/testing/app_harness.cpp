/*
 * Builds an application for tests: the app state, the services and a dispatcher with every command
 * registered. The harness clock, runtime and sandbox sit behind them, and a recording shell
 * receives what the commands send. start_call sends a command to the dispatcher and hands back a
 * future for its reply, and call waits on that future. The destructor takes things down in the
 * order of a clean exit.
 */
#include "testing/app_harness.h"

#include <future>

#include "app/commands.h"
#include "app/startup.h"
#include "app/watcher_wiring.h"
#include "testing/environment.h"

namespace quillmar::testing {

namespace {

platform::PrivateTempDir private_temp_dir(const std::optional<std::filesystem::path>& fixed) {
  if (fixed)
    return platform::PrivateTempDir(*fixed);
  return platform::PrivateTempDir();
}

backend::AuthEnvironment harness_auth(backend::AuthEnvironment auth, support::Clock& clock) {
  // Only fields the caller left empty are filled, so a test can pass its own clock or token
  // protection.
  if (!auth.clock)
    auth.clock = &clock;
  if (!auth.protection)
    auth.protection = std::make_shared<platform::TokenProtection>(nullptr);
  return auth;
}

}  // namespace

// Members are built in the header's declaration order, and state and services use clock, runtime
// and sandbox, which are declared before them; reordering the fields would hand over members that
// are not yet built.
AppHarness::AppHarness(app::Addresses addresses, std::optional<std::filesystem::path> temp_dir,
                       backend::AuthEnvironment auth)
    : shell(std::make_shared<RecordingShell>()),
      state(app::build_app_state("00000000-0000-4000-8000-000000000000", addresses,
                                 harness_auth(std::move(auth), clock))),
      services{runtime, clock, std::move(addresses), private_temp_dir(temp_dir),
               sandbox_autostart(sandbox / "config")},
      dispatcher(state, services) {
  app::wire_watcher_services(*state->log_watcher->lock(), services);
  app::register_commands(dispatcher);
}

AppHarness::~AppHarness() {
  // Stopping the runtime first means no task is still using the watcher or the services while they
  // go.
  runtime.shutdown();
  // As at a clean exit: the watcher's workers end before the services they use, and the
  // private temporary folder goes.
  state->log_watcher->lock()->end_watch();
  services.temp_dir.remove();
}

std::optional<std::future<shell::CommandReply>> AppHarness::start_call(
    const std::string& name, shell::CommandPayload payload, const std::string& window) {
  // The promise is shared because the reply callback is copied into the call; whichever copy runs
  // sets the one promise behind the future.
  auto promise = std::make_shared<std::promise<shell::CommandReply>>();
  auto future = promise->get_future();
  shell::CommandCall call{
      name, window, std::move(payload), shell,
      [promise](shell::CommandReply reply) { promise->set_value(std::move(reply)); }};
  if (!dispatcher.invoke(call))
    return std::nullopt;
  return future;
}

std::optional<shell::CommandReply> AppHarness::call(const std::string& name,
                                                    support::json::Json args,
                                                    const std::string& window) {
  auto future = start_call(name, std::move(args), window);
  // An unknown command name gives nullopt; otherwise call waits for the reply with no time limit.
  if (!future)
    return std::nullopt;
  return future->get();
}

}  // namespace quillmar::testing
