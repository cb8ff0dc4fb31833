#pragma once

#include <string>
#include <vector>

#include "shell/host.h"

namespace quillmar::hosts::gtk {

// The desktop host: GTK's main loop on the main thread with the shell core on top.
class GtkHost final : public shell::Host {
 public:
  // The program's arguments: GTK takes its own options from them.
  GtkHost(int argc, char** argv);

  // Opens the display, creates the configured windows, runs the setup hook and then
  // the main loop, which the program leaves only by ending the process (the tray's
  // Quit, SIGTERM, SIGINT or SIGHUP).
  shell::Result<void> run(std::shared_ptr<const shell::AppContext> context, shell::SetupHook setup,
                          shell::InvokeHandler invoke) override;

 private:
  int argc_;
  char** argv_;
};

}  // namespace quillmar::hosts::gtk
