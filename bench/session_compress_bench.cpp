// Compresses session buffers of a quarter of the size and of the full size (default
// 200 MB; made at run time from the real combat logs in a private temporary folder that
// is removed afterwards) through the buffer's compressed copy and through `gzip -6` on
// the same file, each process measured by /usr/bin/time -v, best of two rounds.
// Targets for the full size: at least 3 times the speed of gzip -6, output within 1% of
// its size, peak resident memory flat in the file's size.
//
//   session_compress_bench [megabytes]      (QUILLMAR_TESTDATA names the data folder)

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "bench_support.h"
#include "platform/private_temp_dir.h"
#include "support/clock.h"
#include "support/parallel_gzip.h"
#include "watcher/session_buffer.h"

namespace {

using namespace quillmar;
namespace fs = std::filesystem;

constexpr const char* kHeader = "COMBAT_LOG_VERSION,20,ADVANCED_LOG_ENABLED,1";

// Measured mode: the compressed copy of the buffer file, made in `folder`.
int compress_once(const fs::path& file, const fs::path& folder) {
  platform::PrivateTempDir temp(folder);
  support::SystemClock clock;
  watcher::SessionBuffer buffer;
  buffer.header_lines = {kHeader};
  buffer.temp_path = file;
  const auto copy = watcher::compress_session_buffer(buffer, {temp, clock});
  if (!copy)
    return 1;
  std::printf("%s\n", copy->c_str());
  return 0;
}

struct Round {
  bench::Measured ours;
  bench::Measured gzip;
  std::uintmax_t ours_bytes = 0;
  std::uintmax_t gzip_bytes = 0;
};

Round measure(const fs::path& folder, const fs::path& file) {
  Round best;
  best.ours.seconds = best.gzip.seconds = 1e9;
  // Alternating, so that neither side alone enjoys a warm cache.
  for (int round = 0; round < 2; ++round) {
    auto ours = bench::run_measured(folder, {bench::self_path(), "--compress", file, folder});
    fs::path copy = ours.out.substr(0, ours.out.find('\n'));
    best.ours_bytes = fs::file_size(copy);
    fs::remove(copy);
    if (ours.seconds < best.ours.seconds)
      best.ours = ours;
    const fs::path gz = folder / "gzip-6.gz";
    auto gzip = bench::run_measured(folder, {"/usr/bin/gzip", "-6", "-c", file}, gz);
    best.gzip_bytes = fs::file_size(gz);
    fs::remove(gz);
    if (gzip.seconds < best.gzip.seconds)
      best.gzip = gzip;
  }
  return best;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc == 4 && std::string(argv[1]) == "--compress")
    return compress_once(argv[2], argv[3]);

  const double megabytes = argc > 1 ? std::atof(argv[1]) : 200.0;
  // Held for the whole run: an unheld folder is a leftover to any other start's sweep.
  platform::PrivateTempDir holder;
  auto folder = holder.get();
  if (!folder)
    bench::die("no temporary folder: " + folder.error().message());
  const auto lines = bench::sample_lines();

  std::printf("cores: %u, compressor threads: %u, load average at start: %s", bench::cores(),
              support::default_gzip_threads(), bench::load_average().c_str());
  std::vector<std::pair<double, Round>> results;
  for (const double mb : {megabytes / 4, megabytes}) {
    const fs::path file = bench::write_buffer_file(
        *folder, lines, static_cast<std::uint64_t>(mb * 1e6), "buffer.log");
    const double size_mb = static_cast<double>(fs::file_size(file)) / 1e6;
    results.emplace_back(size_mb, measure(*folder, file));
    fs::remove(file);
  }
  std::error_code ignored;
  fs::remove_all(*folder, ignored);

  for (const auto& [mb, r] : results) {
    std::printf("\n%.1f MB session buffer\n", mb);
    std::printf(
        "  compressed copy: %6.2f s %7.1f MB/s (CPU %5.2f s) %7.2f MB out  peak RSS %6ld KiB\n",
        r.ours.seconds, mb / r.ours.seconds, r.ours.cpu_seconds, r.ours_bytes / 1e6,
        r.ours.peak_rss_kib);
    std::printf(
        "  gzip -6:         %6.2f s %7.1f MB/s (CPU %5.2f s) %7.2f MB out  peak RSS %6ld KiB\n",
        r.gzip.seconds, mb / r.gzip.seconds, r.gzip.cpu_seconds, r.gzip_bytes / 1e6,
        r.gzip.peak_rss_kib);
    std::printf("  speed: %.2f x gzip -6; size: %+.2f%% against gzip -6\n",
                r.gzip.seconds / r.ours.seconds,
                100.0 * (static_cast<double>(r.ours_bytes) / r.gzip_bytes - 1));
  }
  const Round& full = results.back().second;
  const Round& quarter = results.front().second;
  const double speed = full.gzip.seconds / full.ours.seconds;
  const double size = std::abs(static_cast<double>(full.ours_bytes) / full.gzip_bytes - 1);
  const long rss_rise = full.ours.peak_rss_kib - quarter.ours.peak_rss_kib;
  std::printf(
      "\ntargets at %.0f MB: speed >= 3x: %s; size within 1%%: %s; peak RSS %+ld KiB "
      "from a quarter of the size (flat): %s\n",
      results.back().first, speed >= 3 ? "met" : "NOT met", size <= 0.01 ? "met" : "NOT met",
      rss_rise, std::labs(rss_rise) < 4096 ? "met" : "NOT met");
  return 0;
}
