#include "testing/full_disk.h"

#include <system_error>

#include <fcntl.h>
#include <unistd.h>

namespace quillmar::testing {

std::size_t fill_disk_under(const std::filesystem::path& path) {
  namespace fs = std::filesystem;
  std::error_code error;
  const fs::path target = fs::weakly_canonical(path, error);
  const int full = ::open("/dev/full", O_WRONLY | O_CLOEXEC);
  if (full < 0)
    return 0;
  std::size_t redirected = 0;
  for (const auto& entry : fs::directory_iterator("/proc/self/fd", error)) {
    const auto opened = fs::read_symlink(entry.path(), error);
    if (error || opened != target)
      continue;
    const int fd = std::stoi(entry.path().filename().string());
    if (fd != full && ::dup3(full, fd, O_CLOEXEC) == fd)
      ++redirected;
  }
  ::close(full);
  return redirected;
}

}  // namespace quillmar::testing
