#pragma once

#include <filesystem>
#include <string>

#include "testing/child_process.h"

namespace quillmar::testing {

// A D-Bus session bus of a test's own (a dbus-daemon of its own), so that programs
// that own a name on their session bus never meet those of tests running beside it.
// The daemon is killed when the object goes.
class SessionBus {
 public:
  // `folder`: where the bus may place its socket (a sandbox).
  explicit SessionBus(const std::filesystem::path& folder);

  // The bus's address for DBUS_SESSION_BUS_ADDRESS; empty when the daemon did not start.
  const std::string& address() const { return address_; }
  std::string output() const { return daemon_.output(); }

 private:
  ChildProcess daemon_;
  std::string address_;
};

}  // namespace quillmar::testing
