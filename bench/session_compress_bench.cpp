// Compresses one session buffer of at least 200 MB (made at run time from the real
// combat logs, in a temporary folder that is removed afterwards) through the buffer's
// compressor and through `gzip -6` on the same file, and prints both times and the
// peak memory of each. Targets: no slower than gzip -6, memory flat in the file size.
//
//   session_compress_bench [megabytes]      (default 200; QUILLMAR_TESTDATA names the
//                                            data folder)

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include <fcntl.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include "platform/private_temp_dir.h"
#include "support/clock.h"
#include "support/files.h"
#include "watcher/session_buffer.h"

extern char** environ;

namespace {

using namespace quillmar;
namespace fs = std::filesystem;
using Seconds = std::chrono::duration<double>;

[[noreturn]] void die(const std::string& message) {
  std::fprintf(stderr, "%s\n", message.c_str());
  std::exit(1);
}

std::vector<std::string> sample_lines() {
  const char* root = std::getenv("QUILLMAR_TESTDATA");
  const fs::path folder = fs::path(root ? root : QUILLMAR_DEFAULT_TESTDATA) / "combat-logs";
  std::vector<std::string> lines;
  for (const char* name :
       {"retail-7.3.5-key-events-raids-and-keys.txt", "retail-9.0.2-whole-zone-changes.txt",
        "classic-2.5.1-whole-arena.txt"}) {
    auto text = support::read_file(folder / name);
    if (!text)
      die("cannot read " + (folder / name).string() + ": " + text.error().message());
    std::size_t start = 0;
    while (start < text->size()) {
      auto end = text->find('\n', start);
      if (end == std::string::npos)
        end = text->size();
      std::string line = text->substr(start, end - start);
      if (!line.empty() && line.back() == '\r')
        line.pop_back();
      if (!line.empty())
        lines.push_back(std::move(line));
      start = end + 1;
    }
  }
  return lines;
}

// Peak resident memory of this process since the last reset, in KiB.
long peak_rss_kib() {
  std::ifstream status("/proc/self/status");
  std::string key;
  while (status >> key) {
    if (key == "VmHWM:") {
      long kib = 0;
      status >> kib;
      return kib;
    }
    status.ignore(4096, '\n');
  }
  return -1;
}

// Sets the peak back to the current resident size (Linux: clear_refs, value 5).
void reset_peak_rss() {
  std::ofstream("/proc/self/clear_refs") << "5";
}

struct Timed {
  double seconds;
  long peak_kib;
};

Timed run_gzip(const fs::path& input, const fs::path& output) {
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, output.c_str(),
                                   O_WRONLY | O_CREAT | O_TRUNC, 0600);
  std::string arg_level = "-6", arg_stdout = "-c", arg_input = input.string();
  std::string program = "gzip";
  char* argv[] = {program.data(), arg_level.data(), arg_stdout.data(), arg_input.data(), nullptr};
  const auto start = std::chrono::steady_clock::now();
  pid_t pid;
  if (posix_spawnp(&pid, "gzip", &actions, nullptr, argv, environ) != 0)
    die("cannot start gzip");
  int status = 0;
  rusage usage{};
  wait4(pid, &status, 0, &usage);
  const auto elapsed = Seconds(std::chrono::steady_clock::now() - start).count();
  posix_spawn_file_actions_destroy(&actions);
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0)
    die("gzip failed");
  return {elapsed, usage.ru_maxrss};
}

Timed run_buffer_compressor(watcher::SessionBuffer& buffer, watcher::BufferFiles files,
                            fs::path& copy) {
  reset_peak_rss();
  const long before = peak_rss_kib();
  const auto start = std::chrono::steady_clock::now();
  auto made = watcher::compress_session_buffer(buffer, files);
  const auto elapsed = Seconds(std::chrono::steady_clock::now() - start).count();
  if (!made)
    die("the buffer's compressor failed");
  copy = *made;
  return {elapsed, peak_rss_kib() - before};
}

}  // namespace

int main(int argc, char** argv) {
  const double megabytes = argc > 1 ? std::atof(argv[1]) : 200.0;
  const auto target_bytes = static_cast<std::uintmax_t>(megabytes * 1e6);

  auto folder = platform::PrivateTempDir().get();
  if (!folder)
    die("no temporary folder: " + folder.error().message());
  platform::PrivateTempDir temp(*folder);
  support::SystemClock clock;
  watcher::BufferFiles files{temp, clock};

  const auto lines = sample_lines();
  watcher::SessionBuffer buffer;
  buffer.header_lines = {lines.front()};
  watcher::create_session_buffer(buffer, watcher::BufferKind::kRaid, files);
  if (!buffer.writer)
    die("cannot create the session buffer");

  std::uintmax_t written = 0;
  const auto write_start = std::chrono::steady_clock::now();
  for (std::size_t i = 0; written < target_bytes; ++i) {
    const auto& line = lines[i % lines.size()];
    watcher::write_buffer_line(buffer, line);
    written += line.size() + 1;
  }
  (void)buffer.writer->flush();
  const double write_seconds = Seconds(std::chrono::steady_clock::now() - write_start).count();
  const fs::path source = *buffer.temp_path;
  const auto source_size = fs::file_size(source);

  // Two rounds each, alternating, so that neither side alone enjoys a warm cache.
  Timed ours{1e9, 0}, theirs{1e9, 0};
  fs::path copy;
  const fs::path gzip_out = *folder / "gzip-6.gz";
  for (int round = 0; round < 2; ++round) {
    const Timed a = run_buffer_compressor(buffer, files, copy);
    if (a.seconds < ours.seconds)
      ours = a;
    if (round == 0)
      fs::remove(copy);
    const Timed b = run_gzip(source, gzip_out);
    if (b.seconds < theirs.seconds)
      theirs = b;
  }

  const double mb = static_cast<double>(source_size) / 1e6;
  std::printf("cores: %u\n", std::thread::hardware_concurrency());
  std::printf("session buffer: %.1f MB, %llu lines (written at %.0f MB/s)\n", mb,
              static_cast<unsigned long long>(buffer.line_count), mb / write_seconds);
  std::printf("buffer compressor: %6.2f s  %6.1f MB/s  %6.1f MB out  resident peak rose %ld KiB\n",
              ours.seconds, mb / ours.seconds, static_cast<double>(fs::file_size(copy)) / 1e6,
              ours.peak_kib);
  std::printf("gzip -6:           %6.2f s  %6.1f MB/s  %6.1f MB out  whole process peak %ld KiB\n",
              theirs.seconds, mb / theirs.seconds,
              static_cast<double>(fs::file_size(gzip_out)) / 1e6, theirs.peak_kib);
  std::printf("time ratio (buffer / gzip -6): %.3f (target <= 1: %s)\n",
              ours.seconds / theirs.seconds, ours.seconds <= theirs.seconds ? "met" : "NOT met");

  watcher::cleanup_session_buffer(buffer);
  std::error_code ignored;
  fs::remove_all(*folder, ignored);
  return 0;
}
