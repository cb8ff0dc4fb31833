// The time from the game's write to the page: a writer appends real combat-log lines in
// bursts as the game does (one write every 100 ms, a few KiB), each burst ending with
// an encounter's start or end, and the benchmark measures from each write returning to
// the matching `quillmar-event` leaving the watcher (the emit to the shell, which sends
// it on to every window). The watcher is the real one: folder watch, line worker,
// intake, raid session, inside a temporary game folder that is removed afterwards.
// Run once through inotify and once with the folder looked at once a second, as on
// file systems where inotify misses writes. Targets: p99 under 50 ms (inotify) and
// under 1.5 s (polling).
//
// Then the log stays quiet, and the benchmark measures the processor time of the whole
// process and the wake-ups of its threads while nothing is written: the watcher itself
// should take none (only the inactivity check's 15 s tick, and in polling mode the
// once-a-second look, wake it).
//
// Last, the cost of one `is_wow_running`, which the overlay asks every 2 s: a fresh read
// of the process list (the process table's refresh), timed over 200 calls.
//
//   watcher_latency_bench [bursts] [quiet seconds]   (default 300 bursts, 30 s; QUILLMAR_TESTDATA
//                                                     names the data folder)

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <fcntl.h>
#include <sys/resource.h>
#include <unistd.h>

#include "bench_support.h"
#include "platform/folder_watcher.h"
#include "platform/private_temp_dir.h"
#include "platform/process_table.h"
#include "support/clock.h"
#include "support/runtime.h"
#include "watcher/log_watcher.h"
#include "watcher/log_watcher_start.h"

namespace {

using namespace quillmar;
namespace fs = std::filesystem;
using SteadyClock = std::chrono::steady_clock;
using Millis = std::chrono::duration<double, std::milli>;

constexpr auto kBurstInterval = std::chrono::milliseconds(100);
constexpr std::size_t kBurstBytes = 4 * 1024;

// A shell that notes when each session event leaves the watcher; every other operation
// is refused (the watcher asks for none of them).
class TimingShell final : public shell::Shell {
 public:
  struct Emitted {
    SteadyClock::time_point at;
    std::string payload;
  };

  shell::Result<void> emit(std::string_view event, std::string payload_json) override {
    const auto at = SteadyClock::now();
    if (event != "quillmar-event")
      return {};
    {
      std::lock_guard lock(mutex_);
      emitted_.push_back({at, std::move(payload_json)});
    }
    changed_.notify_all();
    return {};
  }

  // The time the first event whose payload holds every mark left, waiting at most
  // `timeout`.
  std::optional<SteadyClock::time_point> wait_for(const std::vector<std::string>& marks,
                                                  std::chrono::milliseconds timeout) {
    std::unique_lock lock(mutex_);
    std::optional<SteadyClock::time_point> found;
    changed_.wait_for(lock, timeout, [&] {
      for (const auto& e : emitted_) {
        if (std::ranges::all_of(marks, [&](const std::string& mark) {
              return e.payload.find(mark) != std::string::npos;
            })) {
          found = e.at;
          return true;
        }
      }
      return false;
    });
    return found;
  }

  bool has_window(std::string_view) override { return false; }
  shell::Result<void> create_window(const shell::WindowOptions&) override { return refused(); }
  shell::Result<void> show_window(std::string_view) override { return refused(); }
  shell::Result<void> hide_window(std::string_view) override { return refused(); }
  shell::Result<void> focus_window(std::string_view) override { return refused(); }
  shell::Result<void> minimize_window(std::string_view) override { return refused(); }
  shell::Result<bool> is_window_visible(std::string_view) override { return refused(); }
  shell::Result<void> on_window_event(std::string_view, shell::WindowEventHandler) override {
    return refused();
  }
  shell::Result<void> create_tray_icon(shell::TrayIconOptions) override { return refused(); }
  bool has_tray_icon(std::string_view) override { return false; }
  shell::Result<void> set_tray_menu(std::string_view, shell::Menu) override { return refused(); }
  std::optional<shell::Icon> default_window_icon() override { return std::nullopt; }
  void show_notification(std::string, std::string, shell::NotificationFailed failed) override {
    if (failed)
      failed(refused().error());
  }
  shell::Result<std::optional<std::string>> pick_folder(const std::string&) override {
    return refused();
  }
  shell::Result<void> write_clipboard_text(const std::string&) override { return refused(); }
  shell::Result<fs::path> app_data_dir() override { return refused(); }
  void on_second_start(std::function<void()>) override {}
  void on_exit(std::function<void()>) override {}
  [[noreturn]] void exit(int code) override { std::exit(code); }

 private:
  static std::unexpected<support::Error> refused() {
    return support::fail("not available in the benchmark");
  }

  std::mutex mutex_;
  std::condition_variable changed_;
  std::vector<Emitted> emitted_;
};

std::string stamped(std::string_view event) {
  return "4/22/2025 20:15:32.123-4  " + std::string(event) + "\r\n";
}

// Real lines but those that would move the watcher out of the raid or begin or end an
// encounter: only the benchmark's own encounter lines make events.
std::vector<std::string> filler_lines() {
  std::vector<std::string> kept;
  for (auto& line : bench::sample_lines()) {
    if (line.find("  ZONE_CHANGE,") != std::string::npos ||
        line.find("  CHALLENGE_MODE_") != std::string::npos ||
        line.find("  ENCOUNTER_") != std::string::npos)
      continue;
    if (!line.empty() && line.back() == '\r')
      line.pop_back();
    kept.push_back(std::move(line) + "\r\n");
  }
  if (kept.empty())
    bench::die("no sample lines");
  return kept;
}

struct CpuAndWakeups {
  double cpu_ms = 0;
  long switches = 0;  // voluntary and involuntary context switches of every thread
};

CpuAndWakeups process_usage() {
  rusage usage{};
  ::getrusage(RUSAGE_SELF, &usage);
  CpuAndWakeups out;
  out.cpu_ms = (usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) * 1000.0 +
               (usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1000.0;
  // Per thread, from /proc: getrusage counts only the threads alive now and ended ones.
  for (const auto& task : fs::directory_iterator("/proc/self/task")) {
    std::ifstream status(task.path() / "status");
    std::string line;
    while (std::getline(status, line)) {
      if (line.starts_with("voluntary_ctxt_switches:") ||
          line.starts_with("nonvoluntary_ctxt_switches:"))
        out.switches += std::strtol(line.c_str() + line.find(':') + 1, nullptr, 10);
    }
  }
  return out;
}

double percentile(std::vector<double> values, double p) {
  std::sort(values.begin(), values.end());
  const auto at = static_cast<std::size_t>(p * static_cast<double>(values.size() - 1) + 0.5);
  return values[std::min(at, values.size() - 1)];
}

struct ModeResult {
  std::vector<double> latencies_ms;
  int missed = 0;
  CpuAndWakeups quiet;
  int quiet_seconds = 0;
};

ModeResult run_mode(platform::SystemFolderWatchers::Policy policy, int bursts, int quiet_seconds,
                    const std::vector<std::string>& fillers) {
  const fs::path work =
      fs::temp_directory_path() / ("quillmar-latency-" + std::to_string(::getpid()));
  fs::create_directories(work / "Logs");
  support::SystemClock clock;
  support::Runtime runtime;
  ModeResult result;
  {
    platform::PrivateTempDir temp_dir(work / "tmp");
    fs::create_directories(work / "tmp");
    auto shell = std::make_shared<TimingShell>();
    watcher::LogWatcher log_watcher;
    log_watcher.wire_services(
        std::make_shared<const watcher::WatcherServices>(watcher::WatcherServices{
            .clock = clock,
            .temp_dir = temp_dir,
            .tasks = nullptr,
            .show_notification = nullptr,
            .folder_watchers = std::make_shared<platform::SystemFolderWatchers>(clock, policy),
            .runtime = &runtime,
            .running_processes = nullptr,
        }));
    log_watcher.app_handle = shell;

    const fs::path log = work / "Logs" / "WoWCombatLog-042225_201532.txt";
    std::ofstream(log, std::ios::binary) << stamped(
        "COMBAT_LOG_VERSION,22,ADVANCED_LOG_ENABLED,1,BUILD_VERSION,11.1.0,PROJECT_ID,1");
    if (auto started = watcher::start_log_watcher(log_watcher, log); !started)
      bench::die("cannot start the watcher: " + started.error().message());

    const int fd = ::open(log.c_str(), O_WRONLY | O_APPEND | O_CLOEXEC);
    if (fd < 0)
      bench::die("cannot open the log");
    const auto write_all = [&](const std::string& bytes) {
      if (::write(fd, bytes.data(), bytes.size()) != static_cast<ssize_t>(bytes.size()))
        bench::die("short write");
    };
    write_all(stamped("ZONE_CHANGE,2657,\"Nerub-ar Palace\",16"));
    if (!shell->wait_for({"raid_session_started"}, std::chrono::seconds(5)))
      bench::die("the raid did not begin");

    std::size_t next_filler = 0;
    auto due = SteadyClock::now();
    for (int burst = 0; burst < bursts; ++burst) {
      due += kBurstInterval;
      std::this_thread::sleep_until(due);
      std::string bytes;
      while (bytes.size() < kBurstBytes) {
        bytes += fillers[next_filler];
        next_filler = (next_filler + 1) % fillers.size();
      }
      // Each encounter begins in one burst and ends in the next.
      const std::string boss = "Bench Boss " + std::to_string(burst / 2);
      const bool begins = burst % 2 == 0;
      bytes += stamped(begins ? "ENCOUNTER_START,2902,\"" + boss + "\",16,20,2657"
                              : "ENCOUNTER_END,2902,\"" + boss + "\",16,20,1,312000");
      write_all(bytes);
      const auto written = SteadyClock::now();
      const auto left = shell->wait_for(
          {begins ? "\"encounter_started\"" : "\"encounter_ended\"", "\"" + boss + "\""},
          std::chrono::seconds(5));
      if (!left) {
        ++result.missed;
        continue;
      }
      result.latencies_ms.push_back(Millis(*left - written).count());
    }
    ::close(fd);

    // Quiet: nothing is written.
    std::this_thread::sleep_for(std::chrono::seconds(2));
    const auto before = process_usage();
    std::this_thread::sleep_for(std::chrono::seconds(quiet_seconds));
    const auto after = process_usage();
    result.quiet = {after.cpu_ms - before.cpu_ms, after.switches - before.switches};
    result.quiet_seconds = quiet_seconds;

    watcher::stop_log_watcher(log_watcher);
    runtime.shutdown();
  }
  fs::remove_all(work);
  return result;
}

void report(const char* mode, double target_ms, const ModeResult& r) {
  if (r.latencies_ms.empty())
    bench::die(std::string(mode) + ": no event arrived");
  const double p99 = percentile(r.latencies_ms, 0.99);
  std::printf(
      "%-8s %zu bursts (%d missed): p50 %.2f ms, p90 %.2f ms, p99 %.2f ms, max %.2f ms"
      " (target p99 < %.0f ms: %s)\n",
      mode, r.latencies_ms.size(), r.missed, percentile(r.latencies_ms, 0.5),
      percentile(r.latencies_ms, 0.9), p99,
      *std::max_element(r.latencies_ms.begin(), r.latencies_ms.end()), target_ms,
      p99 < target_ms && r.missed == 0 ? "met" : "NOT met");
  std::printf("%-8s quiet %d s: CPU %.1f ms, %ld wake-ups of the process's threads\n", mode,
              r.quiet_seconds, r.quiet.cpu_ms, r.quiet.switches);
}

void report_process_refresh() {
  constexpr int kCalls = 200;
  platform::ProcessTable table;
  const auto before = process_usage();
  const auto start = SteadyClock::now();
  for (int i = 0; i < kCalls; ++i)
    table.refresh();
  const double wall_ms = Millis(SteadyClock::now() - start).count() / kCalls;
  const double cpu_ms = (process_usage().cpu_ms - before.cpu_ms) / kCalls;
  std::printf(
      "is_wow_running: one fresh read of %zu processes takes %.2f ms (CPU %.2f ms);"
      " every 2 s that is %.2f%% of one core\n",
      table.processes().size(), wall_ms, cpu_ms, cpu_ms / 2000.0 * 100.0);
}

}  // namespace

int main(int argc, char** argv) {
  const int bursts = argc > 1 ? std::atoi(argv[1]) : 300;
  const int quiet = argc > 2 ? std::atoi(argv[2]) : 30;
  if (bursts <= 0 || quiet <= 0)
    bench::die("usage: watcher_latency_bench [bursts] [quiet seconds]");
  const auto fillers = filler_lines();
  std::printf("cores: %u, load average: %s", bench::cores(), bench::load_average().c_str());
  std::printf("bursts: one write of %zu KiB and an encounter line every %lld ms\n",
              kBurstBytes / 1024, static_cast<long long>(kBurstInterval.count()));
  std::fflush(stdout);
  report("inotify", 50,
         run_mode(platform::SystemFolderWatchers::Policy::kByFileSystem, bursts, quiet, fillers));
  std::fflush(stdout);
  report("polling", 1500,
         run_mode(platform::SystemFolderWatchers::Policy::kAlwaysPoll, bursts, quiet, fillers));
  report_process_refresh();
  std::printf("load average after: %s", bench::load_average().c_str());
  return 0;
}
