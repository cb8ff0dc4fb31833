#pragma once

#include <chrono>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "hosts/gtk/gtk_platform.h"
#include "shell/core.h"
#include "testing/sandbox.h"

namespace quillmar::hosts::gtk {

// The probe pages of these tests (generated at build time from pages/).
shell::AssetTable probe_asset_table();

// A command that reached the program's invoke handler.
struct InvokedCommand {
  std::string name;
  std::string window;
  std::string args;  // JSON text
};

// The GTK platform and the shell core on a real display (Xvfb in CI), with the
// probe pages or the program's own. Every wait is bounded.
class GtkFixture : public ::testing::Test {
 protected:
  void SetUp() override;
  void TearDown() override;

  // Builds the platform and the core and starts it (which creates the hidden overlay).
  // Without an invoke handler, the probes' commands are recorded and answered: "echo"
  // answers its arguments, "probe_*" answer null, other names are unknown.
  void start(shell::AssetTable table = probe_asset_table(), shell::InvokeHandler invoke = {});

  // Runs the main loop until `done` holds (true) or the deadline passes (false).
  bool run_until(const std::function<bool()>& done,
                 std::chrono::milliseconds deadline = std::chrono::seconds(15));
  // Runs the main loop for a while, for effects that have no event to wait for.
  void run_for(std::chrono::milliseconds duration);

  // Runs `body` as an async function in the page of the window; its result as JSON
  // text ("undefined" when it has none), or the JavaScript error.
  support::Result<std::string> js(const std::string& label, const std::string& body);
  // Waits until a page of ours with the page object runs in the window.
  bool wait_for_page(const std::string& label);
  // Waits until the probe page of the window has registered its event listener.
  bool wait_for_probe(const std::string& label);
  // Commands of a name that reached the invoke handler.
  std::vector<InvokedCommand> invoked(const std::string& name) const;

  // Reports the window's content-security-policy violations and script errors (uncaught
  // errors, unhandled rejections, console errors) from now on and loads `page` in it
  // again, so that its first document is watched too.
  void watch_violations(const std::string& label, const std::string& page);
  std::vector<std::string> violations(const std::string& label) const;
  std::vector<std::string> script_errors(const std::string& label) const;
  int finished_loads(const std::string& label) const;

  // The X11 window id of a native window.
  static unsigned long xid(GtkWindow* window);
  // Runs a command-line tool and answers its standard output.
  static std::string run_tool(const std::vector<std::string>& argv);

  testing::Sandbox sandbox;
  std::unique_ptr<GtkPlatform> platform;
  std::shared_ptr<shell::Core> core;
  std::vector<InvokedCommand> commands;

 private:
  struct Watch {
    GtkFixture* fixture;
    std::string label;
  };
  std::map<std::string, std::vector<std::string>> violations_;
  std::map<std::string, std::vector<std::string>> script_errors_;
  std::map<std::string, int> finished_loads_;
  std::vector<std::unique_ptr<Watch>> watches_;
};

}  // namespace quillmar::hosts::gtk
