/*
 * Helpers shared by the benchmarks. One reads the non-empty lines of three sample combat logs. One
 * writes a session buffer file by cycling those lines until a byte count is reached. One runs a
 * child program under /usr/bin/time -v and parses the report it writes into wall time, CPU time,
 * peak memory and captured output. The rest stop the program with a message or read facts about
 * the machine.
 */
#include "bench_support.h"

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <thread>

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include "platform/private_temp_dir.h"
#include "support/clock.h"
#include "support/files.h"
#include "watcher/session_buffer.h"

// Handed to posix_spawn so the measured child inherits this process's environment,
// QUILLMAR_TESTDATA included.
extern char** environ;

namespace quillmar::bench {
namespace fs = std::filesystem;

void die(const std::string& message) {
  std::fprintf(stderr, "%s\n", message.c_str());
  std::exit(1);
}

std::vector<std::string> sample_lines() {
  const char* root = std::getenv("QUILLMAR_TESTDATA");
  // When the variable is unset, the data folder falls back to the path fixed at build time.
  const fs::path folder = fs::path(root ? root : QUILLMAR_DEFAULT_TESTDATA) / "combat-logs";
  std::vector<std::string> lines;
  for (const char* name :
       {"retail-7.3.5-key-events-raids-and-keys.txt", "retail-9.0.2-whole-zone-changes.txt",
        "classic-2.5.1-whole-arena.txt"}) {
    auto text = support::read_file(folder / name);
    if (!text)
      die("cannot read " + (folder / name).string() + ": " + text.error().message());
    // Splits on line feeds; a final line without one is still taken. Carriage returns are stripped
    // and empty lines dropped, so "a\r\n\nb" gives "a" and "b".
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

fs::path write_buffer_file(const fs::path& folder, const std::vector<std::string>& lines,
                           std::uint64_t bytes, const char* name) {
  platform::PrivateTempDir temp(folder);
  support::SystemClock clock;
  watcher::SessionBuffer buffer;
  watcher::create_session_buffer(buffer, watcher::BufferKind::kRaid, {temp, clock});
  if (!buffer.writer)
    die("cannot create a session buffer in " + folder.string());
  std::uint64_t written = 0;
  // Each line counts with its line feed, so the total can pass `bytes` by up to one line. For
  // example, with a target of 10 and lines "abcd" and "ef", the counts run 5, 8, 13 and the loop
  // stops.
  for (std::size_t i = 0; written < bytes; ++i) {
    const auto& line = lines[i % lines.size()];
    watcher::write_buffer_line(buffer, line);
    written += line.size() + 1;
  }
  if (!buffer.writer->flush())
    die("cannot write the session buffer");
  // The writer is flushed and released before the rename, so the file is renamed only after its
  // last bytes are written.
  buffer.writer.reset();
  const fs::path target = folder / name;
  fs::rename(*buffer.temp_path, target);
  buffer.temp_path.reset();
  return target;
}

Measured run_measured(const fs::path& work, const std::vector<std::string>& argv,
                      const fs::path& stdout_path) {
  const fs::path report = work / "time-report.txt";
  const fs::path captured = stdout_path.empty() ? work / "stdout.txt" : stdout_path;

  // With -o, time writes its statistics to a file of their own, kept apart from the child's
  // standard output.
  std::vector<std::string> full = {"/usr/bin/time", "-v", "-o", report.string()};
  full.insert(full.end(), argv.begin(), argv.end());
  std::vector<char*> raw;
  for (auto& arg : full)
    raw.push_back(arg.data());
  raw.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  // Only standard output is redirected; the child's standard error stays this process's.
  posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, captured.c_str(),
                                   O_WRONLY | O_CREAT | O_TRUNC, 0600);
  pid_t pid;
  if (posix_spawn(&pid, raw[0], &actions, nullptr, raw.data(), environ) != 0)
    die("cannot start /usr/bin/time");
  posix_spawn_file_actions_destroy(&actions);
  int status = 0;
  ::waitpid(pid, &status, 0);

  Measured measured;
  std::ifstream lines(report);
  std::string line;
  while (std::getline(lines, line)) {
    const auto value = line.substr(line.rfind(": ") + 2);
    if (line.find("User time (seconds)") != std::string::npos ||
        line.find("System time (seconds)") != std::string::npos) {
      measured.cpu_seconds += std::stod(value);
    } else if (line.find("Maximum resident set size") != std::string::npos) {
      measured.peak_rss_kib = std::stol(value);
    } else if (line.find("Elapsed (wall clock) time") != std::string::npos) {
      // h:mm:ss or m:ss.ss
      double seconds = 0;
      std::stringstream parts(value);
      std::string part;
      // Each colon shifts the running total by sixty, so "1:02:03.5" gives (1·60+2)·60+3.5 =
      // 3723.5 seconds.
      while (std::getline(parts, part, ':'))
        seconds = seconds * 60 + std::stod(part);
      measured.seconds = seconds;
    }
  }
  // Output sent to a caller's `stdout_path` is not read and is left in place for the caller.
  if (stdout_path.empty()) {
    auto out = support::read_file(captured);
    measured.out = out ? *out : std::string();
  }
  fs::remove(report);
  if (stdout_path.empty())
    fs::remove(captured);
  // The exit status is checked only after the files are removed; on failure the message carries
  // whatever the child printed.
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0)
    die("measured process failed: " + argv[0] + "\n" + measured.out);
  return measured;
}

std::string self_path() {
  return fs::read_symlink("/proc/self/exe").string();
}

unsigned cores() {
  return std::thread::hardware_concurrency();
}

std::string load_average() {
  std::ifstream file("/proc/loadavg");
  std::string one, five, fifteen;
  file >> one >> five >> fifteen;
  // Ends with a line feed, so callers print it as the end of a line.
  return one + " " + five + " " + fifteen + "\n";
}

}  // namespace quillmar::bench
