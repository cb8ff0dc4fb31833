/*
 * Writes fake /proc entries into its sandbox: comm ends in a newline, and cmdline is argv0 then
 * one flag, each ending in NUL.
 */
#include "testing/fake_proc.h"

namespace quillmar::testing {

void FakeProc::add(int pid, const std::string& comm, const std::string& argv0) {
  const std::string folder = std::to_string(pid);
  sandbox_.write(folder + "/comm", comm + "\n");
  std::string cmdline;
  if (!argv0.empty())
    cmdline = argv0 + std::string("\0--flag\0", 8);
  sandbox_.write(folder + "/cmdline", cmdline);
}

void FakeProc::remove(int pid) {
  std::filesystem::remove_all(sandbox_.path() / std::to_string(pid));
}

}  // namespace quillmar::testing
