#pragma once

#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

namespace quillmar::platform {

struct ProcessEntry {
  int pid = 0;
  // The kernel's short name (`comm`), then the last component of argv[0] split on '/'
  // and '\' when it differs: a game under a compatibility layer shows its Windows path
  // there. Names are kept byte for byte.
  std::vector<std::string> names;
};

// The running processes, read from a /proc tree (replaceable for tests). Filled once
// when built; refresh() reads the tree again. Not thread-safe: share it behind a lock.
class ProcessTable {
 public:
  explicit ProcessTable(std::filesystem::path proc_root = "/proc");

  // Reads every process again; processes that have ended are dropped. A process that
  // ends while it is read is skipped, so a refresh never fails.
  void refresh();

  // In ascending pid order.
  const std::vector<ProcessEntry>& processes() const { return processes_; }

 private:
  std::filesystem::path root_;
  std::vector<ProcessEntry> processes_;
};

// The last component of a command path, split on '/' and '\'.
std::string command_base_name(std::string_view argv0);

}  // namespace quillmar::platform
