/*
 * Keeps every pull of a key in pulls_, in start order, and the positions of those still open in
 * open_pulls_. A position stays valid until reset because pulls are never removed.
 * start_or_join_pull and record_enemy_death grow and finish trash pulls, while the boss-pull
 * methods drive the encounter's pull through current_boss_pull_. Every close goes through
 * close_pull, which numbers pulls from next_pull_index_ in closing order.
 */
#include "watcher/pull_tracker.h"

#include <algorithm>

#include "support/logging.h"

namespace quillmar::watcher {
namespace {

auto log() {
  return support::logger(support::targets::kPullTracker);
}

// An open pull of one enemy (or of a boss pull's key), begun at t.
Pull new_pull(std::int64_t t, std::string_view guid, std::string_view name) {
  Pull pull;
  pull.start_time_ms = t;
  pull.last_activity_ms = t;
  pull.enemy_guids.emplace(guid);
  pull.alive_enemies.emplace(guid);
  pull.enemy_names.emplace_back(name);
  return pull;
}

}  // namespace

void PullTracker::reset() {
  *this = PullTracker();
}

bool PullTracker::is_enemy_guid(std::string_view guid) {
  return guid.starts_with("Creature-") || guid.starts_with("Vehicle-");
}

std::optional<std::size_t> PullTracker::find_pull_with_enemy(std::string_view guid) const {
  // Only open pulls are searched, so an enemy whose pull has closed is unknown again and starts or
  // joins a pull as if new.
  for (const std::size_t i : open_pulls_) {
    if (pulls_[i].enemy_guids.contains(guid))
      return i;
  }
  return std::nullopt;
}

std::optional<std::size_t> PullTracker::latest_open_pull(
    std::optional<std::int64_t> join_time) const {
  std::optional<std::size_t> best;
  for (const std::size_t i : open_pulls_) {
    const Pull& pull = pulls_[i];
    // With a pull started at 10000, an enemy engaged at 40000 may still join it, but one engaged
    // at 40001 may not.
    if (join_time && *join_time - pull.start_time_ms > kJoinWindowMs)
      continue;
    // open_pulls_ is ascending, so >= lets the later position win a tie.
    if (!best || pull.start_time_ms >= pulls_[*best].start_time_ms)
      best = i;
  }
  return best;
}

bool PullTracker::start_or_join_pull(std::int64_t t, std::string_view guid, std::string_view name,
                                     std::string_view line) {
  if (const auto known = find_pull_with_enemy(guid)) {
    Pull& pull = pulls_[*known];
    pull.last_activity_ms = t;
    pull.lines.emplace_back(line);
    return false;
  }

  if (const auto joined = latest_open_pull(t)) {
    Pull& pull = pulls_[*joined];
    pull.enemy_guids.emplace(guid);
    pull.alive_enemies.emplace(guid);
    if (std::find(pull.enemy_names.begin(), pull.enemy_names.end(), name) ==
        pull.enemy_names.end()) {
      pull.enemy_names.emplace_back(name);
    }
    pull.last_activity_ms = t;
    pull.lines.emplace_back(line);
    log()->debug("Added {} to existing pull (started {}ms ago)", name, t - pull.start_time_ms);
    return true;
  }

  Pull pull = new_pull(t, guid, name);
  pull.lines.emplace_back(line);
  pulls_.push_back(std::move(pull));
  open_pulls_.push_back(pulls_.size() - 1);
  log()->info("Started new pull with {} at time {}", name, t);
  return true;
}

std::optional<Pull> PullTracker::record_enemy_death(std::int64_t t, std::string_view guid,
                                                    std::string_view line) {
  const auto position = find_pull_with_enemy(guid);
  if (!position)
    return std::nullopt;
  Pull& pull = pulls_[*position];
  // A repeated death of the same enemy finds nothing to erase, but it still adds its line and
  // refreshes the pull's activity.
  if (const auto alive = pull.alive_enemies.find(guid); alive != pull.alive_enemies.end())
    pull.alive_enemies.erase(alive);
  pull.last_activity_ms = t;
  pull.lines.emplace_back(line);
  if (!pull.alive_enemies.empty())
    return std::nullopt;
  return close_pull(*position);
}

std::vector<Pull> PullTracker::close_positions(const std::vector<std::size_t>& positions) {
  std::vector<Pull> closed;
  // Closing hands out the indexes, so the pull latest in the list gets the lowest.
  for (auto it = positions.rbegin(); it != positions.rend(); ++it) {
    if (auto pull = close_pull(*it))
      closed.push_back(std::move(*pull));
  }
  return closed;
}

std::vector<Pull> PullTracker::close_idle_pulls(std::int64_t t) {
  std::vector<std::size_t> idle;
  for (const std::size_t i : open_pulls_) {
    // The timeout is strictly more than 8 s: with last activity at 5000, the pull stays open at
    // 13000 and closes at 13001.
    if (t - pulls_[i].last_activity_ms > kIdleTimeoutMs)
      idle.push_back(i);
  }
  auto closed = close_positions(idle);
  upload_index_counter_ += static_cast<std::int32_t>(closed.size());
  return closed;
}

std::vector<Pull> PullTracker::close_all_pulls() {
  // A copy is taken because close_pull erases from open_pulls_ while the positions are walked.
  const std::vector<std::size_t> open = open_pulls_;
  return close_positions(open);
}

std::optional<Pull> PullTracker::close_pull(std::size_t position) {
  // An unknown or already closed position gives nullopt and leaves the index counter alone.
  if (position >= pulls_.size() || pulls_[position].closed)
    return std::nullopt;
  Pull& pull = pulls_[position];
  pull.closed = true;
  std::erase(open_pulls_, position);
  pull.pull_index = next_pull_index_++;
  log()->info("Closed pull {} with {} enemies, {} lines, duration {}ms", pull.pull_index,
              pull.enemy_count(), pull.lines.size(), pull.duration_ms());
  // The lines go with the copy handed out, and nothing reads them here again: kept,
  // they would grow with the key.
  std::vector<std::string> lines;
  lines.swap(pull.lines);
  Pull closed = pull;
  closed.lines = std::move(lines);
  return closed;
}

void PullTracker::start_boss_pull(std::int64_t t, std::string_view encounter_name,
                                  std::string_view start_line) {
  // The key is never a GUID, so deaths and trash damage never reach this pull.
  Pull pull = new_pull(t, "Boss-Encounter-" + std::to_string(t), encounter_name);
  pull.lines.reserve(header_lines_.size() + 1);
  pull.lines.assign(header_lines_.begin(), header_lines_.end());
  pull.lines.emplace_back(start_line);
  pulls_.push_back(std::move(pull));
  // A boss pull started while another runs replaces it as current. The earlier one stays open
  // until another close reaches it.
  current_boss_pull_ = pulls_.size() - 1;
  open_pulls_.push_back(*current_boss_pull_);
  log()->info("Started boss pull for {} at time {}, idx={}", encounter_name, t,
              *current_boss_pull_);
}

bool PullTracker::boss_pull_running() const {
  // False once close_all_pulls has closed the boss pull, even though current_boss_pull_ still
  // names it.
  return current_boss_pull_ && !pulls_[*current_boss_pull_].closed;
}

void PullTracker::add_boss_pull_line(std::int64_t t, std::string_view line) {
  // Without a running boss pull the line is dropped.
  if (!boss_pull_running())
    return;
  Pull& pull = pulls_[*current_boss_pull_];
  pull.lines.emplace_back(line);
  pull.last_activity_ms = t;
}

std::optional<Pull> PullTracker::close_boss_pull(std::int64_t t, std::string_view end_line) {
  std::optional<std::size_t> target;
  if (boss_pull_running())
    target = current_boss_pull_;
  // A boss pull already closed (by close_all_pulls) takes no line: a closed pull never
  // reopens. Then, as without a boss pull, the latest open pull is closed.
  current_boss_pull_.reset();
  if (!target)
    target = latest_open_pull(std::nullopt);
  if (!target)
    return std::nullopt;
  Pull& pull = pulls_[*target];
  pull.lines.emplace_back(end_line);
  pull.last_activity_ms = t;
  return close_pull(*target);
}

}  // namespace quillmar::watcher
