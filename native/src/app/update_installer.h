#pragma once

#include <filesystem>
#include <functional>
#include <mutex>

#include "support/error.h"

namespace quillmar::app {

// How a verified installer is started and the program then ended. Tests replace both.
struct InstallerLauncher {
  // Empty: started detached, holding the private temporary folder it runs from for as
  // long as it runs, so that no later start takes the folder for a leftover.
  std::function<support::Result<void>(const std::filesystem::path&)> start;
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
