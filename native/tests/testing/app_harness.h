#pragma once

#include <filesystem>
#include <memory>
#include <optional>
#include <string>

#include "app/app_state.h"
#include "app/dispatcher.h"
#include "support/clock.h"
#include "support/runtime.h"
#include "testing/recording_shell.h"
#include "testing/sandbox.h"

namespace quillmar::testing {

// The application state with every command registered, over a recording shell and a
// manual clock, for calling commands as a page would.
class AppHarness {
 public:
  // Without `temp_dir` the private temporary folder is made under $TMPDIR on first use.
  // Sign-in runs on the harness manual clock and, unless `auth` says otherwise, keeps its
  // token key in a file (no Secret Service is asked).
  explicit AppHarness(app::Addresses addresses = {},
                      std::optional<std::filesystem::path> temp_dir = std::nullopt,
                      backend::AuthEnvironment auth = {});
  ~AppHarness();

  // Calls a command and waits for its reply; nullopt when the name is unknown.
  std::optional<shell::CommandReply> call(const std::string& name,
                                          support::json::Json args = support::json::Json::object(),
                                          const std::string& window = "overlay");
  std::optional<std::future<shell::CommandReply>> start_call(const std::string& name,
                                                             shell::CommandPayload payload,
                                                             const std::string& window = "overlay");

  // Holds what the harness's commands write outside the app-data folder: start with the
  // session goes below its "config" folder, for the program kTestProgram.
  Sandbox sandbox;
  support::ManualClock clock;
  support::Runtime runtime;
  std::shared_ptr<RecordingShell> shell;
  std::shared_ptr<app::AppState> state;
  app::Services services;
  app::Dispatcher dispatcher;
};

}  // namespace quillmar::testing
