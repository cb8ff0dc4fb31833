// The watcher's line intake against `wc -l` on the same file, both from the page
// cache. A combat log of at least 200 MB is built at run time from the real logs (line
// ends as the game writes them) in a temporary folder that is removed afterwards. The
// watcher reads it through process_new_lines from a file on disk twice over, with live
// analysis on and the live session known:
// - inside a raid, so that every line is buffered and every encounter is read back for
//   its upload (target: at least 0.2 of `wc -l`'s speed, resident memory flat in the
//   file's size);
// - inside a key, so that every line is buffered, every damage and death line reaches
//   the pull tracker and every boss pull is handed to its upload (target: at least 0.15
//   of `wc -l`'s speed, resident memory flat in the file's size: a rise under 16 MB
//   for the 200 MB log, as a closed pull lets go of its lines).
// Prints the speeds, their ratios, the rise of resident memory and the cores.
//
//   line_intake_bench [megabytes]     (default 200; QUILLMAR_TESTDATA names the data
//                                      folder)

#include <algorithm>
#include <atomic>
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
#include <sys/wait.h>
#include <unistd.h>

#include "backend/api_client.h"
#include "bench_support.h"
#include "platform/private_temp_dir.h"
#include "support/clock.h"
#include "support/files.h"
#include "watcher/log_intake.h"
#include "watcher/log_watcher.h"
#include "watcher/session_tasks.h"

extern char** environ;

namespace {

using namespace quillmar;
namespace fs = std::filesystem;
using Seconds = std::chrono::duration<double>;

constexpr int kRounds = 5;

using bench::die;

// Every line of the real logs but those that would move the watcher out of the raid
// (zone changes, keys).
std::vector<std::string> raid_lines() {
  std::vector<std::string> lines;
  for (auto& line : bench::sample_lines()) {
    if (line.find("  ZONE_CHANGE,") == std::string::npos &&
        line.find("  CHALLENGE_MODE_") == std::string::npos)
      lines.push_back(std::move(line));
  }
  return lines;
}

struct BuiltLog {
  std::uint64_t bytes = 0;
  std::uint64_t lines = 0;
};

BuiltLog build_log(const fs::path& path, std::uint64_t target_bytes) {
  const auto lines = raid_lines();
  std::ofstream out(path, std::ios::binary);
  BuiltLog built;
  const auto put = [&](const std::string& line) {
    out << line << "\r\n";
    built.bytes += line.size() + 2;
    ++built.lines;
  };
  put("1/1/2025 00:00:00.000  COMBAT_LOG_VERSION,22,ADVANCED_LOG_ENABLED,1,BUILD_VERSION,11.1.0,"
      "PROJECT_ID,1");
  for (std::size_t i = 0; built.bytes < target_bytes; ++i)
    put(lines[i % lines.size()]);
  if (!out.flush())
    die("cannot write " + path.string());
  return built;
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

double run_wc(const fs::path& file) {
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
  std::string program = "wc", flag = "-l", input = file.string();
  char* argv[] = {program.data(), flag.data(), input.data(), nullptr};
  const auto start = std::chrono::steady_clock::now();
  pid_t pid;
  if (posix_spawnp(&pid, "wc", &actions, nullptr, argv, environ) != 0)
    die("cannot start wc");
  int status = 0;
  waitpid(pid, &status, 0);
  const double elapsed = Seconds(std::chrono::steady_clock::now() - start).count();
  posix_spawn_file_actions_destroy(&actions);
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0)
    die("wc failed");
  return elapsed;
}

// Counts the spawns and drops their arguments, as if the tasks ran elsewhere.
class CountingTasks final : public watcher::SessionTasks {
 public:
  void start_raid_live_session_task(watcher::RaidLiveSessionStart) override { ++spawned; }
  void start_mplus_live_session_task(watcher::MplusLiveSessionStart) override { ++spawned; }
  void start_mplus_live_session_after_raid_task(watcher::MplusLiveSessionStart) override {
    ++spawned;
  }
  void start_next_mplus_live_session_task(watcher::MplusLiveSessionStart) override { ++spawned; }
  void complete_raid_session_task(watcher::LiveSessionCompletion) override { ++spawned; }
  void complete_previous_session_task(watcher::LiveSessionCompletion) override { ++spawned; }
  void complete_mplus_session_task(watcher::LiveSessionCompletion) override { ++spawned; }
  void upload_encounter_task(watcher::EncounterUpload) override { ++encounters; }
  void upload_mplus_boss_encounter_task(watcher::EncounterUpload) override { ++encounters; }
  void grace_period_timer_task(watcher::GracePeriodTimer) override { ++spawned; }
  void upload_final_raid_log_task(watcher::FinalRaidLog) override { ++spawned; }
  void upload_mplus_log_task(watcher::MplusLogUpload) override { ++spawned; }

  std::atomic<int> spawned = 0;
  std::atomic<int> encounters = 0;
};

struct IntakeRun {
  double seconds = 0;
  long rss_rise_kib = 0;
  std::uint64_t buffered_lines = 0;
  // Inside a key: what the pull tracker keeps at the end.
  std::size_t pulls = 0;
  std::uint64_t tracked_lines = 0;
  std::uint64_t tracked_bytes = 0;
};

// Milliseconds and resident memory of one pass of the intake over the whole file.
IntakeRun timed_pass(const watcher::IntakeHandles& handles, const fs::path& log) {
  reset_peak_rss();
  const long before = peak_rss_kib();
  const auto start = std::chrono::steady_clock::now();
  auto done = watcher::process_new_lines(log, handles);
  const double elapsed = Seconds(std::chrono::steady_clock::now() - start).count();
  if (!done)
    die("the intake failed: " + done.error().message());
  IntakeRun run;
  run.seconds = elapsed;
  run.rss_rise_kib = peak_rss_kib() - before;
  return run;
}

IntakeRun run_intake(watcher::LogWatcher& watcher, const fs::path& log) {
  // From the start of the file, inside a raid whose live session is known, so that
  // every encounter is read back for its upload.
  const auto handles = watcher.intake_handles();
  *watcher.byte_position->lock() = 0;
  watcher::cleanup_session_buffer(*watcher.encounter_buffer->lock());
  watcher::create_session_buffer(*watcher.raid_buffer->lock(), watcher::BufferKind::kRaid,
                                 watcher::buffer_files(handles));
  *watcher.session_state->lock() = watcher::Raid{
      .session_id = "live-1", .zone_name = "Nerub-ar Palace", .zone_id = 2657, .serial = 1};

  IntakeRun run = timed_pass(handles, log);
  run.buffered_lines = watcher.raid_buffer->lock()->line_count;
  watcher::cleanup_session_buffer(*watcher.raid_buffer->lock());
  return run;
}

IntakeRun run_key(watcher::LogWatcher& watcher, const fs::path& log) {
  // From the start of the file, inside a key whose live session is known, as a key's
  // start leaves the buffer and the tracker.
  const auto handles = watcher.intake_handles();
  *watcher.byte_position->lock() = 0;
  watcher::create_session_buffer(*watcher.mplus_buffer->lock(), watcher::BufferKind::kMythicPlus,
                                 watcher::buffer_files(handles));
  *watcher.session_state->lock() = watcher::MythicPlus{.session_id = "live-2",
                                                       .dungeon_name = "Ara-Kara, City of Echoes",
                                                       .zone_id = 2660,
                                                       .key_level = 12,
                                                       .serial = 2};
  {
    auto tracker = watcher.tracker->lock();
    tracker->reset();
    tracker->set_header_lines(watcher.mplus_buffer->lock()->header_lines);
  }

  IntakeRun run = timed_pass(handles, log);
  run.buffered_lines = watcher.mplus_buffer->lock()->line_count;
  {
    auto tracker = watcher.tracker->lock();
    run.pulls = tracker->pulls().size();
    for (const auto& pull : tracker->pulls()) {
      run.tracked_lines += pull.lines.size();
      for (const auto& line : pull.lines)
        run.tracked_bytes += line.size();
    }
    tracker->reset();
  }
  watcher::cleanup_session_buffer(*watcher.mplus_buffer->lock());
  return run;
}

void print_ratio(const char* what, double wc, double seconds, double target) {
  const double ratio = wc / seconds;
  std::printf("ratio %s (intake speed / wc -l speed): %.3f (target >= %.2f: %s)\n", what, ratio,
              target, ratio >= target ? "met" : "NOT met");
}

}  // namespace

int main(int argc, char** argv) {
  const double megabytes = argc > 1 ? std::atof(argv[1]) : 200.0;
  const auto target_bytes = static_cast<std::uint64_t>(megabytes * 1e6);

  // Held for the whole run: an unheld folder is a leftover to any other start's sweep.
  platform::PrivateTempDir holder;
  auto folder = holder.get();
  if (!folder)
    die("no temporary folder: " + folder.error().message());
  platform::PrivateTempDir temp(*folder);
  support::SystemClock clock;
  const fs::path log = *folder / "WoWCombatLog-010125_000000.txt";
  const BuiltLog built = build_log(log, target_bytes);

  auto tasks = std::make_shared<CountingTasks>();
  watcher::LogWatcher watcher;
  watcher.wire_services(std::make_shared<const watcher::WatcherServices>(
      watcher::WatcherServices{.clock = clock, .temp_dir = temp, .tasks = tasks}));
  auto http = support::HttpClient::create({});
  if (!http)
    die("cannot build an HTTP client: " + http.error().message());
  watcher.api_client_handle = support::make_shared_guarded<backend::ApiClient>(
      support::make_shared_guarded<std::optional<std::string>>(), std::move(*http), nullptr,
      "http://127.0.0.1:9");
  watcher.settings_handle = support::make_shared_guarded<model::SettingsManager>();
  watcher.settings_handle->lock()->settings.live_analysis_enabled = true;
  *watcher.current_path->lock() = log;

  (void)run_wc(log);  // both read from the page cache from here on
  double wc = 1e9;
  IntakeRun intake{.seconds = 1e9};
  IntakeRun key{.seconds = 1e9};
  int encounters = 0;
  int boss_pulls = 0;
  long key_rss_rise_kib = 0;
  for (int round = 0; round < kRounds; ++round) {
    wc = std::min(wc, run_wc(log));
    tasks->encounters = 0;
    const IntakeRun run = run_intake(watcher, log);
    encounters = tasks->encounters;
    if (run.seconds < intake.seconds)
      intake = run;
    tasks->encounters = 0;
    const IntakeRun key_run = run_key(watcher, log);
    boss_pulls = tasks->encounters;
    // The first pass grows the heap for the pulls' lines; later ones reuse it.
    key_rss_rise_kib = std::max(key_rss_rise_kib, key_run.rss_rise_kib);
    if (key_run.seconds < key.seconds)
      key = key_run;
  }

  const double mb = static_cast<double>(built.bytes) / 1e6;
  std::printf("combat log: %.1f MB, %llu lines, CR LF line ends\n", mb,
              static_cast<unsigned long long>(built.lines));
  std::printf("cores: %u\n", bench::cores());
  std::printf("wc -l:        %6.3f s  %7.1f MB/s   (best of %d)\n", wc, mb / wc, kRounds);
  std::printf("in a raid:    %6.3f s  %7.1f MB/s   (best of %d; %llu lines buffered)\n",
              intake.seconds, mb / intake.seconds, kRounds,
              static_cast<unsigned long long>(intake.buffered_lines));
  std::printf("in a key:     %6.3f s  %7.1f MB/s   (best of %d; %llu lines buffered)\n",
              key.seconds, mb / key.seconds, kRounds,
              static_cast<unsigned long long>(key.buffered_lines));
  print_ratio("in a raid", wc, intake.seconds, 0.2);
  print_ratio("in a key", wc, key.seconds, 0.15);
  std::printf("in a raid: encounters read back for upload per pass: %d\n", encounters);
  std::printf("in a raid: resident memory rise during the intake: %ld KiB\n", intake.rss_rise_kib);
  std::printf("in a key: %zu pulls (%d boss pulls handed to upload) keep %llu lines, %.1f MB\n",
              key.pulls, boss_pulls, static_cast<unsigned long long>(key.tracked_lines),
              static_cast<double>(key.tracked_bytes) / 1e6);
  const double key_rss_rise_mb = static_cast<double>(key_rss_rise_kib) * 1024 / 1e6;
  std::printf(
      "in a key: resident memory rise during the intake: %.1f MB (largest of the passes; "
      "target < 16 MB: %s)\n",
      key_rss_rise_mb, key_rss_rise_mb < 16 ? "met" : "NOT met");

  watcher::cleanup_session_buffer(*watcher.encounter_buffer->lock());
  std::error_code ignored;
  fs::remove_all(*folder, ignored);
  return 0;
}
