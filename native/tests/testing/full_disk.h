#pragma once

#include <csignal>
#include <cstddef>
#include <filesystem>

#include <sys/resource.h>

namespace quillmar::testing {

// The disk under an open file fills up: every descriptor of this process that has
// `path` open is pointed at /dev/full, so that each later write through it fails with
// "No space left on device" while what was written before stays in the file. Answers
// how many descriptors were pointed there.
std::size_t fill_disk_under(const std::filesystem::path& path);

// While it lives, no file of this process grows beyond `bytes`: the kernel refuses the
// write that would pass it ("File too large"), after writing what still fits, as a
// disk does that fills up while a file is written. Files written before are untouched.
// The limit holds for the whole process: nothing else may write big files meanwhile.
class FileSizeLimit {
 public:
  explicit FileSizeLimit(rlim_t bytes);
  ~FileSizeLimit();
  FileSizeLimit(const FileSizeLimit&) = delete;
  FileSizeLimit& operator=(const FileSizeLimit&) = delete;

  // The system's text of the error a write past the limit gets.
  static const char* error_text() { return "File too large (os error 27)"; }

 private:
  rlimit before_{};
  struct sigaction signal_before_ {};
};

}  // namespace quillmar::testing
