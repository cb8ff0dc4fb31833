// Measures the watcher's per-line work on a real combat log held in memory:
//   newline_count   a plain count of line feeds over the bytes (the floor);
//   line_intake     splitting into lines, the event-line test, the event name and the
//                   timestamp of every line;
//   newline_memchr  for context, the C library's vectorised search for line feeds.
// Prints both throughputs and their ratio; the target is a ratio of at least 0.25.
//
//   line_parse_bench [--benchmark_...]       (QUILLMAR_TESTDATA names the data folder)

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <map>
#include <string>
#include <string_view>

#include <benchmark/benchmark.h>

#include "support/clock.h"
#include "support/files.h"
#include "watcher/parser.h"
#include "watcher/timestamp.h"

namespace {

using namespace quillmar;

constexpr const char* kLogName = "retail-7.3.5-key-events-raids-and-keys.txt";

const std::string& log_bytes() {
  static const std::string bytes = [] {
    const char* root = std::getenv("QUILLMAR_TESTDATA");
    const std::filesystem::path path =
        std::filesystem::path(root ? root : QUILLMAR_DEFAULT_TESTDATA) / "combat-logs" / kLogName;
    auto read = support::read_file(path);
    if (!read) {
      std::fprintf(stderr, "cannot read %s: %s\n", path.c_str(), read.error().message().c_str());
      std::exit(1);
    }
    return std::move(*read);
  }();
  return bytes;
}

void newline_count(benchmark::State& state) {
  const std::string& bytes = log_bytes();
  for (auto _ : state) {
    auto lines = std::count(bytes.begin(), bytes.end(), '\n');
    benchmark::DoNotOptimize(lines);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * bytes.size()));
}

// For context only: the C library's vectorised search, close to memory speed.
void newline_memchr(benchmark::State& state) {
  const std::string& bytes = log_bytes();
  for (auto _ : state) {
    std::size_t lines = 0;
    const char* at = bytes.data();
    const char* const end = at + bytes.size();
    while (const auto* feed = static_cast<const char*>(std::memchr(at, '\n', end - at))) {
      ++lines;
      at = feed + 1;
    }
    benchmark::DoNotOptimize(lines);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * bytes.size()));
}

void line_intake(benchmark::State& state) {
  const std::string& bytes = log_bytes();
  support::SystemClock clock;
  std::size_t events = 0;
  for (auto _ : state) {
    std::int64_t time_sum = 0;
    std::size_t name_bytes = 0;
    std::string_view rest = bytes;
    while (!rest.empty()) {
      const auto feed = rest.find('\n');
      std::string_view line = rest.substr(0, feed);
      rest.remove_prefix(feed == std::string_view::npos ? rest.size() : feed + 1);
      if (line.ends_with('\r'))
        line.remove_suffix(1);
      if (!watcher::is_event_line(line))
        continue;
      if (const auto name = watcher::event_name_of(line))
        name_bytes += name->size();
      if (const auto time = watcher::parse_log_timestamp(line, clock))
        time_sum += *time;
      ++events;
    }
    benchmark::DoNotOptimize(time_sum);
    benchmark::DoNotOptimize(name_bytes);
  }
  benchmark::DoNotOptimize(events);
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * bytes.size()));
}

BENCHMARK(newline_count)->Unit(benchmark::kMicrosecond);
BENCHMARK(line_intake)->Unit(benchmark::kMicrosecond);
BENCHMARK(newline_memchr)->Unit(benchmark::kMicrosecond);

// The console report, plus the ratio of the two throughputs at the end.
class RatioReporter : public benchmark::ConsoleReporter {
 public:
  void ReportRuns(const std::vector<Run>& runs) override {
    for (const auto& run : runs) {
      const auto it = run.counters.find("bytes_per_second");
      if (it != run.counters.end() && !run.error_occurred)
        rates_[run.benchmark_name()] = it->second.value;
    }
    ConsoleReporter::ReportRuns(runs);
  }

  void Finalize() override {
    ConsoleReporter::Finalize();
    const auto floor = rates_.find("newline_count");
    const auto intake = rates_.find("line_intake");
    if (floor == rates_.end() || intake == rates_.end())
      return;
    const double ratio = intake->second / floor->second;
    std::printf("\nlog: %s (%zu bytes)\n", kLogName, log_bytes().size());
    std::printf("newline count: %8.1f MB/s\n", floor->second / 1e6);
    std::printf("line intake:   %8.1f MB/s\n", intake->second / 1e6);
    std::printf("ratio:         %8.3f (target >= 0.25: %s)\n", ratio,
                ratio >= 0.25 ? "met" : "NOT met");
    if (const auto simd = rates_.find("newline_memchr"); simd != rates_.end()) {
      std::printf("(context: memchr newline search %.1f MB/s, line intake at %.3f of it)\n",
                  simd->second / 1e6, intake->second / simd->second);
    }
  }

 private:
  std::map<std::string, double> rates_;
};

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv))
    return 1;
  RatioReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  benchmark::Shutdown();
  return 0;
}
