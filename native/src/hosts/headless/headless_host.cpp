#include "hosts/headless/headless_host.h"

#include "hosts/headless/http_server.h"
#include "shell/core.h"
#include "support/files.h"
#include "support/logging.h"

namespace quillmar::hosts::headless {
HeadlessHost::HeadlessHost(HeadlessOptions options) : options_(std::move(options)) {}

HeadlessHost::~HeadlessHost() = default;

shell::Result<void> HeadlessHost::run(std::shared_ptr<const shell::AppContext> context,
                                      shell::SetupHook setup, shell::InvokeHandler invoke) {
  auto core = shell::Core::create(std::move(context), platform_, std::move(invoke));
  if (auto started = core->start(setup); !started)
    return started;

  const std::string token = random_token();
  HttpServer server(core, platform_, token);
  auto port = server.start(options_.port);
  if (!port)
    return std::unexpected(port.error());
  support::logger(support::targets::kShell)->info("Serving on http://127.0.0.1:{}", *port);

  if (options_.ready_file) {
    support::json::Ordered ready = support::json::Ordered::object();
    ready["port"] = *port;
    ready["control_token"] = token;
    if (auto written =
            support::write_file_atomic(*options_.ready_file, support::json::write(ready), 0600);
        !written) {
      return support::fail("cannot write the ready file: " + written.error().message());
    }
  }

  platform_.run_loop();
  server.stop();
  return {};
}

}  // namespace quillmar::hosts::headless
