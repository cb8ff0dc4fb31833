#pragma once

#include <filesystem>
#include <string>

#include "testing/sandbox.h"

namespace quillmar::testing {

// A /proc tree in a sandbox: a folder per process with its `comm` and `cmdline`.
class FakeProc {
 public:
  const std::filesystem::path& root() const { return sandbox_.path(); }

  // `argv0` empty: an empty command line, as kernel threads have.
  void add(int pid, const std::string& comm, const std::string& argv0 = "");
  void remove(int pid);

 private:
  Sandbox sandbox_;
};

}  // namespace quillmar::testing
