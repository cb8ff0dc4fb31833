#pragma once

#include <cstdint>
#include <string>

namespace quillmar::app {

// Built and registered at start-up; nothing reads or changes it afterwards.
struct WatcherStatus {
  std::string status = "idle";
  std::uint64_t count = 0;
  bool flag = false;
};

}  // namespace quillmar::app
