#pragma once

// What the benchmarks share: log lines from the real combat logs, session buffer files
// of a given size written through the session buffer, and child processes measured by
// /usr/bin/time -v.

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

namespace quillmar::bench {

[[noreturn]] void die(const std::string& message);

// Every line of three real combat logs (QUILLMAR_TESTDATA names the data folder).
std::vector<std::string> sample_lines();

// Writes a session buffer file of at least `bytes` through the session buffer, the
// lines repeated in order; answers its path (in `folder`, named by kind and time).
std::filesystem::path write_buffer_file(const std::filesystem::path& folder,
                                        const std::vector<std::string>& lines, std::uint64_t bytes,
                                        const char* name);

struct Measured {
  double seconds = 0;      // wall clock, as time reports it
  double cpu_seconds = 0;  // user and system time of all its threads
  long peak_rss_kib = 0;   // "Maximum resident set size"
  std::string out;         // what the process printed
};

// Runs argv under /usr/bin/time -v, keeping its files in `work`; standard output goes to
// `stdout_path` when given (else it is captured into `out`). Dies when it fails.
Measured run_measured(const std::filesystem::path& work, const std::vector<std::string>& argv,
                      const std::filesystem::path& stdout_path = {});

// This program's own path, to run it again in a measured mode.
std::string self_path();

unsigned cores();
// The first three fields of /proc/loadavg and a line feed: other work on the machine.
std::string load_average();

}  // namespace quillmar::bench
