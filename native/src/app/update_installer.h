#pragma once

#include <filesystem>
#include <functional>
#include <mutex>

#include "platform/spawn_detached.h"
#include "support/error.h"

namespace quillmar::app {

// How a verified installer is started and the program then ended. Tests replace both.
struct InstallerLauncher {
  std::function<support::Result<void>(const std::filesystem::path&)> start =
      [](const std::filesystem::path& installer) { return platform::spawn_detached(installer); };
  // Empty: the shell's exit. Only a test's replacement returns.
  std::function<void(int code)> exit;
};

// What every update command shares.
struct UpdateInstaller {
  InstallerLauncher launcher;
  // Held for a whole download and install, so that two installs never run at once.
  std::mutex busy;
};

}  // namespace quillmar::app
