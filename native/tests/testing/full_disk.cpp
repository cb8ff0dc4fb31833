/*
 * Makes writes fail as on a full disk, either by pointing one file's open descriptors at /dev/full
 * or by lowering the process file-size limit for a scope.
 */
#include "testing/full_disk.h"

#include <system_error>

#include <fcntl.h>
#include <unistd.h>

namespace quillmar::testing {

std::size_t fill_disk_under(const std::filesystem::path& path) {
  namespace fs = std::filesystem;
  std::error_code error;
  // Compared with each /proc/self/fd link target, so the path must resolve to the form the kernel
  // reports.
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
    // Skips the /dev/full descriptor itself; dup3 replaces fd in place, so code holding that
    // number now writes to /dev/full.
    if (fd != full && ::dup3(full, fd, O_CLOEXEC) == fd)
      ++redirected;
  }
  ::close(full);
  return redirected;
}

FileSizeLimit::FileSizeLimit(rlim_t bytes) {
  // The kernel also sends SIGXFSZ, whose default would end the test run.
  struct sigaction ignore {};
  ignore.sa_handler = SIG_IGN;
  ::sigaction(SIGXFSZ, &ignore, &signal_before_);
  ::getrlimit(RLIMIT_FSIZE, &before_);
  rlimit limit = before_;
  limit.rlim_cur = bytes;
  ::setrlimit(RLIMIT_FSIZE, &limit);
}

// Restores the limit before the signal action, so no write outside the limit runs with SIGXFSZ
// ignored.
FileSizeLimit::~FileSizeLimit() {
  ::setrlimit(RLIMIT_FSIZE, &before_);
  ::sigaction(SIGXFSZ, &signal_before_, nullptr);
}

}  // namespace quillmar::testing
