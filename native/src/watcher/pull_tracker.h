#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_set>
#include <vector>

namespace quillmar::watcher {

// Hash sets of texts that can be searched with a string_view.
struct TextHash {
  using is_transparent = void;
  std::size_t operator()(std::string_view text) const noexcept {
    return std::hash<std::string_view>{}(text);
  }
};
using TextSet = std::unordered_set<std::string, TextHash, std::equal_to<>>;

// One trash pull, or the boss pull of an encounter inside a key. Times are line times
// in milliseconds (0 for a line whose timestamp did not read).
struct Pull {
  std::vector<std::string> lines;
  TextSet enemy_guids;
  // In the order the enemies were first seen: a boss upload is named after the first.
  std::vector<std::string> enemy_names;
  TextSet alive_enemies;
  std::int64_t start_time_ms = 0;
  std::int64_t last_activity_ms = 0;
  std::int32_t pull_index = 0;  // 0 until closed
  bool closed = false;

  std::size_t enemy_count() const { return enemy_guids.size(); }
  std::int64_t duration_ms() const { return last_activity_ms - start_time_ms; }
};

// Groups the fights of a Mythic+ key into pulls. A pull begins when damage touches an
// enemy that no open pull knows, takes further enemies engaged within 30 s of its
// start, and closes when all its enemies died or after more than 8 s without a line.
// Closed pulls stay listed until reset(), without their lines: closing hands them out
// with the closed pull's copy. Indexes are handed out in closing order.
// Not thread-safe: the watcher keeps it behind its own mutex.
class PullTracker {
 public:
  static constexpr std::int64_t kJoinWindowMs = 30'000;
  static constexpr std::int64_t kIdleTimeoutMs = 8'000;

  void reset();

  static bool is_enemy_guid(std::string_view guid);

  // True when the enemy was new to the open pulls.
  bool start_or_join_pull(std::int64_t t, std::string_view guid, std::string_view name,
                          std::string_view line);
  std::optional<Pull> record_enemy_death(std::int64_t t, std::string_view guid,
                                         std::string_view line);
  // Closes the open pulls idle for more than 8 s, the latest in the list first, and
  // advances the upload index by their number.
  std::vector<Pull> close_idle_pulls(std::int64_t t);
  // Closes every open pull (the boss pull too), the latest in the list first.
  std::vector<Pull> close_all_pulls();

  // The boss pull begins with the header lines and the ENCOUNTER_START line.
  void start_boss_pull(std::int64_t t, std::string_view encounter_name,
                       std::string_view start_line);
  void add_boss_pull_line(std::int64_t t, std::string_view line);
  // Closes the running boss pull with the ENCOUNTER_END line; without one, the most
  // recently started open pull.
  std::optional<Pull> close_boss_pull(std::int64_t t, std::string_view end_line);

  // The copy of the closed pull takes its lines; the listed record keeps none.
  std::optional<Pull> close_pull(std::size_t position);
  std::optional<std::size_t> find_pull_with_enemy(std::string_view guid) const;

  // While a boss pull runs the caller suspends trash tracking.
  bool boss_pull_running() const;
  std::optional<std::size_t> current_boss_pull() const { return current_boss_pull_; }
  const std::vector<Pull>& pulls() const { return pulls_; }
  const std::vector<std::string>& header_lines() const { return header_lines_; }
  void set_header_lines(std::vector<std::string> lines) { header_lines_ = std::move(lines); }
  std::int32_t next_pull_index() const { return next_pull_index_; }
  std::int32_t upload_index_counter() const { return upload_index_counter_; }
  // The encounter index of a boss upload: the counter's value, which then advances.
  std::int32_t take_upload_index() { return upload_index_counter_++; }

 private:
  // The open pull with the greatest start time, on equal times the later one; with
  // `join_time`, only among pulls that began at most 30 s before it.
  std::optional<std::size_t> latest_open_pull(std::optional<std::int64_t> join_time) const;
  std::vector<Pull> close_positions(const std::vector<std::size_t>& positions);

  std::optional<std::size_t> current_boss_pull_;
  std::vector<Pull> pulls_;
  // The positions of the open pulls, ascending: a key's closed pulls pile up, and each
  // damage line would otherwise walk past all of them.
  std::vector<std::size_t> open_pulls_;
  std::vector<std::string> header_lines_;
  std::int32_t next_pull_index_ = 1;
  std::int32_t upload_index_counter_ = 0;
};

}  // namespace quillmar::watcher
