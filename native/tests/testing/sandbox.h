#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace quillmar::testing {

// A temporary folder removed with everything in it on destruction.
class Sandbox {
 public:
  Sandbox();
  ~Sandbox();
  Sandbox(const Sandbox&) = delete;
  Sandbox& operator=(const Sandbox&) = delete;

  const std::filesystem::path& path() const { return path_; }
  std::filesystem::path operator/(std::string_view name) const { return path_ / name; }

  // Writes a file below the sandbox, creating its folders.
  std::filesystem::path write(std::string_view name, std::string_view content) const;
  std::string read(std::string_view name) const;

 private:
  std::filesystem::path path_;
};

// For death tests: the child process ends without unwinding, so a sandbox it makes
// would stay behind. While this lives, $TMPDIR points into a sandbox of this process:
// the child (which inherits the variable) makes its folders there, and they go with it.
class ChildTempFolder {
 public:
  ChildTempFolder();
  ~ChildTempFolder();
  ChildTempFolder(const ChildTempFolder&) = delete;
  ChildTempFolder& operator=(const ChildTempFolder&) = delete;

 private:
  Sandbox box_;
  std::optional<std::string> old_;
};

}  // namespace quillmar::testing
