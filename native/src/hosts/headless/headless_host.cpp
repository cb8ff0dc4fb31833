/*
 * Runs the shell without windows, serving it over HTTP on the loopback address. run locks the data
 * folder when there is one, creates and starts the core, routes quit signals to a core exit on the
 * platform loop, starts the HTTP server with a fresh control token and, if asked, writes the ready
 * file. It then blocks in the platform's loop; when the loop ends it stops the server and removes
 * the ready file. The lock, signal watcher and server are locals of run, so they live exactly as
 * long as it.
 */
#include "hosts/headless/headless_host.h"

#include "hosts/headless/http_server.h"
#include "platform/instance_lock.h"
#include "platform/quit_signals.h"
#include "shell/core.h"
#include "support/files.h"
#include "support/logging.h"

namespace quillmar::hosts::headless {
namespace {

auto log() {
  return support::logger(support::targets::kShell);
}

void remove_ready_file(const std::optional<std::filesystem::path>& ready_file) {
  std::error_code ignored;
  // A missing file or failed removal is ignored; nothing here can fail the exit.
  if (ready_file)
    std::filesystem::remove(*ready_file, ignored);
}

}  // namespace

HeadlessHost::HeadlessHost(HeadlessOptions options)
    : options_(std::move(options)), platform_(options_.data_dir) {}

HeadlessHost::~HeadlessHost() = default;

shell::Result<void> HeadlessHost::run(std::shared_ptr<const shell::AppContext> context,
                                      shell::SetupHook setup, shell::InvokeHandler invoke) {
  // Two programs on one data folder would overwrite each other's settings.
  std::optional<platform::InstanceLock> data_lock;
  if (options_.data_dir) {
    auto locked = platform::InstanceLock::acquire(*options_.data_dir);
    if (!locked)
      return std::unexpected(locked.error());
    data_lock.emplace(std::move(*locked));
  }

  auto core = shell::Core::create(std::move(context), platform_, std::move(invoke));
  // A failed start returns before any signal watcher or server exists.
  if (auto started = core->start(setup); !started)
    return started;

  auto signals = platform::QuitSignals::start([this, core](int signo) {
    // The exit is posted to the platform's loop rather than called from the signal callback, so
    // the core is only touched from that loop.
    platform_.post([core, signo] {
      log()->info("Received {}, quitting", platform::signal_name(signo));
      core->exit(0);
    });
  });
  if (!signals)
    return std::unexpected(signals.error());

  const std::string token = random_token();
  HttpServer server(core, platform_, token);
  auto port = server.start(options_.port);
  if (!port)
    return std::unexpected(port.error());
  log()->info("Serving on http://127.0.0.1:{}", *port);

  if (options_.ready_file) {
    // Registered before writing so an exit the core runs also removes the file; the file is
    // removed again after the loop.
    core->on_exit([ready_file = options_.ready_file] { remove_ready_file(ready_file); });
    support::json::Ordered ready = support::json::Ordered::object();
    ready["port"] = *port;
    ready["control_token"] = token;
    // Written atomically with mode 0600, so a reader never sees half a file and the token stays
    // readable only by the owner.
    if (auto written =
            support::write_file_atomic(*options_.ready_file, support::json::write(ready), 0600);
        !written) {
      return support::fail("cannot write the ready file: " + written.error().message());
    }
    log()->info("Ready file written to {}", support::log_quoted(options_.ready_file->string()));
  }

  platform_.run_loop();
  server.stop();
  remove_ready_file(options_.ready_file);
  return {};
}

}  // namespace quillmar::hosts::headless
