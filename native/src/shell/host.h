#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <variant>
#include <vector>

#include "shell/shell.h"
#include "support/error.h"
#include "support/json.h"

namespace quillmar::shell {

struct AppContext;

// The arguments of a command call: a JSON object, or raw bytes that a page sent.
using CommandPayload = std::variant<support::json::Json, std::vector<std::uint8_t>>;

// One answer: a JSON value, or an error text (delivered to the page as a JSON string
// and rejecting its promise).
struct CommandReply {
  bool ok = true;
  support::json::Ordered value;

  static CommandReply success(support::json::Ordered value) { return {true, std::move(value)}; }
  static CommandReply failure(std::string text) { return {false, std::move(text)}; }
};

struct CommandCall {
  std::string name;
  // The label of the window whose page sent the call (taken from the web view,
  // never from the page).
  std::string window_label;
  CommandPayload payload;
  AppHandle app;
  // Called exactly once, from any thread.
  std::function<void(CommandReply)> respond;
};

// Takes a program command: false when the name is unknown, leaving `respond` to the
// caller. Called on the main thread; never waits for the command.
using InvokeHandler = std::function<bool(CommandCall& call)>;

// Called once on the main thread when the loop is ready, after the configured windows
// exist. An error is fatal.
using SetupHook = std::function<Result<void>(AppHandle app)>;

// A web-view shell: builds the application from the context and runs its event loop.
class Host {
 public:
  virtual ~Host() = default;
  // Does not return while the loop runs; returns the failure when the application
  // cannot be built or run.
  virtual Result<void> run(std::shared_ptr<const AppContext> context, SetupHook setup,
                           InvokeHandler invoke) = 0;
};

}  // namespace quillmar::shell
