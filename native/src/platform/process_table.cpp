#include "platform/process_table.h"

#include <algorithm>
#include <charconv>
#include <fstream>
#include <optional>
#include <system_error>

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

std::optional<std::string> read_comm(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in)
    return std::nullopt;
  std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  if (!text.empty() && text.back() == '\n')
    text.pop_back();
  return text;
}

// argv[0]: the command line up to its first NUL.
std::string read_argv0(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::string argv0;
  char c = 0;
  while (argv0.size() < kMaxArgv0Bytes && in.get(c) && c != '\0')
    argv0.push_back(c);
  return argv0;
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
