/*
 * Turns start with the session on by writing an autostart entry for the program's own path, or off
 * by removing that entry. Each failure comes back as an error text that names its step.
 */
#include "app/autostart.h"

#include "support/logging.h"

namespace quillmar::app {
namespace {

support::Result<void> add_entry(const platform::Autostart& autostart,
                                const std::filesystem::path& program) {
  // The entry's path comes from the environment, then the text is built for the program, then it
  // is written; the first failing step's error is passed on unchanged.
  auto entry = platform::autostart_entry_path(autostart.env);
  if (!entry)
    return support::fail(entry.error());
  auto text = platform::autostart_entry_text(program);
  if (!text)
    return support::fail(text.error());
  return platform::write_autostart_entry(*entry, *text);
}

}  // namespace

support::Result<void> set_windows_autostart(const platform::Autostart& autostart, bool enabled) {
  const auto log = support::logger(support::targets::kLib);
  if (!autostart.configured())
    return support::fail("start with the session is not configured");
  // The program's path is looked up even when disabling, so a failed lookup also blocks removal.
  auto program = autostart.exe_path();
  if (!program)
    return support::fail("Failed to get exe path: " + program.error().message());

  if (enabled) {
    if (auto added = add_entry(autostart, *program); !added)
      return support::fail("Failed to add to startup: " + added.error().message());
    log->info("Added Quillmar to Windows startup");
    return {};
  }

  auto entry = platform::autostart_entry_path(autostart.env);
  if (!entry)
    return support::fail("Failed to remove from startup: " + entry.error().message());
  // Its value tells whether an entry was there to remove.
  auto removed = platform::remove_autostart_entry(*entry);
  if (!removed)
    return support::fail("Failed to remove from startup: " + removed.error().message());
  // No entry to remove is no failure, and nothing worth a log line.
  if (*removed)
    log->info("Removed Quillmar from Windows startup");
  return {};
}

}  // namespace quillmar::app
