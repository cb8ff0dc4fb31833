#pragma once

#include <filesystem>
#include <functional>
#include <string>
#include <string_view>

#include "platform/environment.h"
#include "support/error.h"

namespace quillmar::platform {

// The running program's own path, from /proc/self/exe.
support::Result<std::filesystem::path> current_exe_path();

// Where start with the session is kept (the environment naming the config folder) and
// which program it starts. A default-made one is not configured and changes nothing, so
// that only the program itself, through of_this_user(), reaches the user's session.
struct Autostart {
  EnvLookup env;
  std::function<support::Result<std::filesystem::path>()> exe_path;

  static Autostart of_this_user() { return {process_env, current_exe_path}; }
  bool configured() const { return env && exe_path; }
};

// The XDG autostart entry: $XDG_CONFIG_HOME/autostart/Quillmar.desktop.
support::Result<std::filesystem::path> autostart_entry_path(const EnvLookup& env);

// The desktop entry that starts `program` with the session, its path one quoted
// argument of Exec. Fails when the path cannot be written in a desktop entry (not
// UTF-8, or holding a control character other than tab, line feed and carriage return).
support::Result<std::string> autostart_entry_text(const std::filesystem::path& program);

// Writes the entry whole (never half-written), creating missing folders with owner-only
// access as the XDG base-directory rules ask.
support::Result<void> write_autostart_entry(const std::filesystem::path& entry,
                                            std::string_view text);

// Removes the entry: true when one was removed, false when there was none.
support::Result<bool> remove_autostart_entry(const std::filesystem::path& entry);

}  // namespace quillmar::platform
