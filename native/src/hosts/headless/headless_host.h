#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>

#include "hosts/headless/headless_platform.h"
#include "shell/host.h"

namespace quillmar::hosts::headless {

struct HeadlessOptions {
  // 0: any free port.
  std::uint16_t port = 0;
  // Where the host writes {"port", "control_token"} (0600) once it serves: the one way
  // the control token leaves the process. Removed again at a clean exit.
  std::optional<std::filesystem::path> ready_file;
  // The application-data folder (settings, saved sign-in). Without it the program has
  // none: it keeps its settings in memory, as when the user's folder cannot be found.
  std::optional<std::filesystem::path> data_dir;
};

// The shell over HTTP on 127.0.0.1 for a real browser (see docs/shell-protocol.md):
// each window's page is reached with its secret token in a request header; a control
// interface for tests reads the recorded window operations, scripts the pickers and
// sends window events. run() returns when a test asks it to shut down; SIGTERM, SIGINT
// and SIGHUP end the program as the tray's Quit does.
class HeadlessHost final : public shell::Host {
 public:
  explicit HeadlessHost(HeadlessOptions options);
  ~HeadlessHost() override;

  shell::Result<void> run(std::shared_ptr<const shell::AppContext> context, shell::SetupHook setup,
                          shell::InvokeHandler invoke) override;

  HeadlessPlatform& platform() { return platform_; }

 private:
  HeadlessOptions options_;
  HeadlessPlatform platform_;
};

}  // namespace quillmar::hosts::headless
