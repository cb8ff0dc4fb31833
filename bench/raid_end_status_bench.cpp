// The overlay's status poll while a long raid ends: the watcher holds a raid buffer of
// about 1 GB (written at run time from the real combat logs into a private temporary
// folder, removed afterwards), the user ends the session (`end_session`), and the
// session's log is compressed and uploaded to the fake backend and storage by the
// program's own session task. Meanwhile another thread asks `get_watcher_status` once a
// millisecond (the overlay asks every 2 s), and each answer's time is measured from when
// its poll was due. Target: p99 under 50 ms while the raid ends.
//
//   raid_end_status_bench [megabytes]   (default 1024; QUILLMAR_TESTDATA names the data folder)

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "backend/api_client.h"
#include "bench_support.h"
#include "model/settings.h"
#include "platform/private_temp_dir.h"
#include "support/clock.h"
#include "support/guarded.h"
#include "support/http_client.h"
#include "support/runtime.h"
#include "testing/fake_backend.h"
#include "watcher/log_watcher.h"
#include "watcher/session_task_runner.h"
#include "watcher/watcher_commands.h"

namespace {

using namespace quillmar;
namespace fs = std::filesystem;
using SteadyClock = std::chrono::steady_clock;
using Millis = std::chrono::duration<double, std::milli>;

constexpr const char* kHeader = "COMBAT_LOG_VERSION,22,ADVANCED_LOG_ENABLED,1";

double percentile(std::vector<double> values, double p) {
  if (values.empty())
    return 0;
  std::sort(values.begin(), values.end());
  const auto at = static_cast<std::size_t>(p * static_cast<double>(values.size() - 1) + 0.5);
  return values[std::min(at, values.size() - 1)];
}

}  // namespace

int main(int argc, char** argv) {
  const double megabytes = argc > 1 ? std::atof(argv[1]) : 1024.0;
  const auto bytes = static_cast<std::uint64_t>(megabytes * 1024 * 1024);
  const std::string load_at_start = bench::load_average();

  testing::FakeBackend fake;
  fake.set_storage_digests(false);
  fake.set_storage_body_limit(0);
  fake.on("POST", "/api/realtime/presign-upload",
          testing::Answer::json(R"({"data":{"uploadUrl":")" + fake.storage_url("raid-log") +
                                R"(","reportId":"report-1"}})"));
  fake.on("POST", "/api/live-sessions/live-1/complete",
          testing::Answer::json(R"({"data":{"success":true,"encounterCount":0}})"));

  support::SystemClock clock;
  support::Runtime runtime;
  platform::PrivateTempDir temp_dir;
  auto http = support::HttpClient::create({.timeout = std::chrono::seconds(30),
                                           .connect_timeout = std::chrono::seconds(10),
                                           .user_agent = "Quillmar-Desktop/1.5.4"});
  if (!http)
    bench::die("no HTTP client: " + http.error().message());
  const auto api = support::make_shared_guarded<backend::ApiClient>(
      support::make_shared_guarded<std::optional<std::string>>(std::string("token")),
      std::move(*http), nullptr, fake.base_url());

  const auto log_watcher = support::make_shared_guarded<watcher::LogWatcher>();
  support::Shared<watcher::SessionBuffer> raid_buffer;
  {
    auto held = log_watcher->lock();
    held->wire_services(std::make_shared<const watcher::WatcherServices>(watcher::WatcherServices{
        .clock = clock,
        .temp_dir = temp_dir,
        .tasks = std::make_shared<watcher::RuntimeSessionTasks>(
            runtime, watcher::SessionTaskContext{clock, nullptr}),
    }));
    held->api_client_handle = api;
    held->settings_handle = support::make_shared_guarded<model::SettingsManager>();
    raid_buffer = held->raid_buffer;
  }

  // The raid as the intake leaves it: its buffer written line by line, the state Raid.
  const auto lines = bench::sample_lines();
  std::uint64_t written = 0;
  {
    auto buffer = raid_buffer->lock();
    buffer->header_lines = {kHeader};
    watcher::create_session_buffer(*buffer, watcher::BufferKind::kRaid, {temp_dir, clock});
    if (!buffer->writer)
      bench::die("cannot create the raid buffer");
    for (std::size_t i = 0; written < bytes; ++i) {
      const auto& line = lines[i % lines.size()];
      watcher::write_buffer_line(*buffer, line);
      written += line.size() + 1;
    }
  }
  const std::uint64_t line_count = raid_buffer->lock()->line_count;
  *log_watcher->lock()->session_state->lock() =
      watcher::Raid{.session_id = "live-1", .zone_name = "Nerub-ar Palace", .zone_id = 2657};

  // Polls are due once a millisecond; each answer's time counts from when its poll was
  // due, so a poll held up also delays, and is charged to, the polls due behind it (as
  // the overlay's would be).
  std::atomic<bool> polling = true;
  std::vector<double> answers_ms;
  double longest_call_ms = 0;
  const auto ending = SteadyClock::now();
  std::thread poller([&] {
    for (auto due = ending; polling; due += std::chrono::milliseconds(1)) {
      std::this_thread::sleep_until(due);
      const auto start = SteadyClock::now();
      (void)watcher::get_watcher_status(log_watcher, clock);
      const auto answered = SteadyClock::now();
      answers_ms.push_back(Millis(answered - due).count());
      longest_call_ms = std::max(longest_call_ms, Millis(answered - start).count());
    }
  });

  if (auto ended = watcher::end_session(log_watcher); !ended)
    bench::die("end_session failed: " + ended.error().message());
  const double end_call_ms = Millis(SteadyClock::now() - ending).count();
  while (fake.requests_to("POST", "/api/live-sessions/live-1/complete").empty()) {
    if (SteadyClock::now() - ending > std::chrono::minutes(10))
      bench::die("the raid's upload did not finish");
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  const double until_done_ms = Millis(SteadyClock::now() - ending).count();
  polling = false;
  poller.join();
  runtime.shutdown();
  const auto stored = fake.stored_object("raid-log");
  log_watcher->lock()->end_watch();
  temp_dir.remove();

  std::printf("cores: %u, load average at start: %s", bench::cores(), load_at_start.c_str());
  std::printf("raid buffer: %.0f MB (%llu lines), stored %.1f MB compressed\n",
              static_cast<double>(written) / 1e6, static_cast<unsigned long long>(line_count),
              stored ? static_cast<double>(stored->size) / 1e6 : 0.0);
  std::printf("end_session answered in %.1f ms; compressed, uploaded and completed after %.2f s\n",
              end_call_ms, until_done_ms / 1000);
  std::printf(
      "get_watcher_status due once a millisecond while the raid ended: %zu answers; "
      "from when due: p50 %.3f ms, p99 %.3f ms, max %.1f ms; longest call %.1f ms\n",
      answers_ms.size(), percentile(answers_ms, 0.5), percentile(answers_ms, 0.99),
      answers_ms.empty() ? 0.0 : *std::max_element(answers_ms.begin(), answers_ms.end()),
      longest_call_ms);
  std::printf("target: p99 under 50 ms: %s\n",
              stored && percentile(answers_ms, 0.99) < 50 ? "met" : "NOT met");
  std::printf("load average at the end: %s", bench::load_average().c_str());
  return 0;
}
