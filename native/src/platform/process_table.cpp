#include "platform/process_table.h"

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <optional>
#include <system_error>

#include <fcntl.h>
#include <unistd.h>

namespace quillmar::platform {
namespace {

// argv[0] is at most a path; reading more of a long command line is wasted work.
constexpr std::size_t kMaxArgv0Bytes = 64 * 1024;

std::optional<int> parse_pid(const std::string& name) {
  if (name.empty() || name.front() == '0')
    return std::nullopt;
  int pid = 0;
  const auto [end, error] = std::from_chars(name.data(), name.data() + name.size(), pid);
  if (error != std::errc() || end != name.data() + name.size())
    return std::nullopt;
  return pid;
}

// Up to `limit` bytes of a /proc file. The process may end while its files are read:
// that read fails (ESRCH) and is an answer like any other, never an exception.
std::optional<std::string> read_up_to(const std::filesystem::path& path, std::size_t limit) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0)
    return std::nullopt;
  std::string text;
  char buffer[4096];
  bool failed = false;
  while (text.size() < limit) {
    const ssize_t n = ::read(fd, buffer, std::min(sizeof buffer, limit - text.size()));
    if (n < 0 && errno == EINTR)
      continue;
    if (n < 0)
      failed = true;
    if (n <= 0)
      break;
    text.append(buffer, static_cast<std::size_t>(n));
  }
  ::close(fd);
  if (failed)
    return std::nullopt;
  return text;
}

std::optional<std::string> read_comm(const std::filesystem::path& path) {
  auto text = read_up_to(path, kMaxArgv0Bytes);
  if (text && !text->empty() && text->back() == '\n')
    text->pop_back();
  return text;
}

// argv[0]: the command line up to its first NUL.
std::string read_argv0(const std::filesystem::path& path) {
  auto text = read_up_to(path, kMaxArgv0Bytes).value_or(std::string());
  return text.substr(0, text.find('\0'));
}

}  // namespace

std::string command_base_name(std::string_view argv0) {
  const auto slash = argv0.find_last_of("/\\");
  return std::string(slash == std::string_view::npos ? argv0 : argv0.substr(slash + 1));
}

ProcessTable::ProcessTable(std::filesystem::path proc_root) : root_(std::move(proc_root)) {
  refresh();
}

void ProcessTable::refresh() {
  std::vector<ProcessEntry> found;
  std::error_code ec;
  std::filesystem::directory_iterator it(root_, ec);
  for (; !ec && it != std::filesystem::directory_iterator(); it.increment(ec)) {
    const auto pid = parse_pid(it->path().filename().string());
    if (!pid)
      continue;
    auto comm = read_comm(it->path() / "comm");
    if (!comm)
      continue;  // ended since the folder was listed
    ProcessEntry entry{*pid, {std::move(*comm)}};
    auto command = command_base_name(read_argv0(it->path() / "cmdline"));
    if (!command.empty() && command != entry.names.front())
      entry.names.push_back(std::move(command));
    found.push_back(std::move(entry));
  }
  std::sort(found.begin(), found.end(),
            [](const ProcessEntry& a, const ProcessEntry& b) { return a.pid < b.pid; });
  processes_ = std::move(found);
}

}  // namespace quillmar::platform
