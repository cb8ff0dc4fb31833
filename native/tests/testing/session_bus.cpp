/*
 * Starts a private dbus-daemon whose socket lives in the given folder, then polls its output for
 * up to 20 seconds for the address it prints.
 */
#include "testing/session_bus.h"

#include <chrono>

#include "testing/wait_for.h"

namespace quillmar::testing {

SessionBus::SessionBus(const std::filesystem::path& folder)
    : daemon_("/usr/bin/dbus-daemon",
              {"--session", "--nofork", "--address=unix:tmpdir=" + folder.string(),
               "--print-address=2"},
              {{"PATH", "/usr/bin:/bin"}}) {
  // The daemon prints its address on a line of its own once it listens.
  std::string line;
  wait_for(
      [&] {
        const std::string output = daemon_.output();
        const auto start = output.find("unix:");
        const auto end = start == std::string::npos ? start : output.find('\n', start);
        // Only a complete line counts: "unix:" with no newline after it keeps the poll going, and
        // on timeout address_ stays empty.
        if (end == std::string::npos)
          return false;
        line = output.substr(start, end - start);
        return true;
      },
      std::chrono::seconds(20));
  address_ = line;
}

}  // namespace quillmar::testing
