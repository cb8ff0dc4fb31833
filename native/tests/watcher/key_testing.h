#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "support/files.h"
#include "support/json.h"
#include "testing/watcher_harness.h"
#include "watcher/fixture_lines.h"

// What the key tests share: the ids of their fixtures and ways to read what a harness
// emitted.
namespace quillmar::watcher::key_testing {

using testing::WatcherHarness;
namespace f = fixture;

inline constexpr auto kTarget = "quillmar_lib::log_watcher";
inline constexpr auto kDungeon = "Ara-Kara, City of Echoes";
inline constexpr auto kAdd1 = "Creature-0-1-2660-1-216658-0000000001";
inline constexpr auto kAdd2 = "Creature-0-1-2660-1-216658-0000000002";
inline constexpr auto kAdd3 = "Creature-0-1-2660-1-216658-0000000003";

// The names of every event emitted, in order ("activity-log", "quillmar-event", ...).
inline std::vector<std::string> event_names(const WatcherHarness& h) {
  std::vector<std::string> out;
  for (const auto& event : h.shell->events())
    out.push_back(event.event);
  return out;
}

inline std::vector<std::string> file_lines(const std::filesystem::path& path) {
  const auto text = support::read_file(path);
  std::vector<std::string> lines;
  if (!text)
    return lines;
  std::size_t start = 0;
  while (start < text->size()) {
    const auto end = text->find('\n', start);
    lines.push_back(text->substr(start, end - start));
    if (end == std::string::npos)
      break;
    start = end + 1;
  }
  return lines;
}

inline std::string pull_ended(int index, int enemies, std::int64_t duration_ms) {
  return R"({"type":"pull_ended","pullIndex":)" + std::to_string(index) + R"(,"enemyCount":)" +
         std::to_string(enemies) + R"(,"durationMs":)" + std::to_string(duration_ms) + "}";
}

// A harness inside a running key (advanced logging known, the log header in the
// buffers), with what the start spawned and emitted forgotten.
inline void start_key(WatcherHarness& h, int level = 12) {
  *h.watcher.advanced_logging->lock() = true;
  h.set_header_lines({f::header()});
  h.append_lines({f::key_start(level)});
  ASSERT_TRUE(h.process());
  ASSERT_TRUE(std::holds_alternative<MythicPlus>(h.state()));
  h.tasks->clear();
}

}  // namespace quillmar::watcher::key_testing
