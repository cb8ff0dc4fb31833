/*
 * Tests PullTracker, which groups enemy lines into pulls. An enemy GUID not yet tracked joins the
 * open pull that started latest, if the line's time is at most 30000 ms after that pull's start;
 * otherwise it starts a new pull. A pull closes when it sits idle for more than 8000 ms, when its
 * last living enemy dies, or through the close-all and boss calls. Boss pulls begin with the
 * header lines and collect the encounter's lines. Closing gives pull_index values in closing
 * order, while the upload index counter moves only through idle closes and take_upload_index.
 */
#include "watcher/pull_tracker.h"

#include <string>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "support/logging.h"
#include "testing/log_capture.h"

namespace quillmar::watcher {
namespace {

using ::testing::ElementsAre;
using ::testing::IsEmpty;
using ::testing::UnorderedElementsAre;

// The log target that LogCapture must match for the tracker's messages.
constexpr auto kTarget = "quillmar_lib::pull_tracker";
const std::string kA = "Creature-0-1-2-3-100-A";
const std::string kB = "Creature-0-1-2-3-200-B";
const std::string kC = "Vehicle-0-1-2-3-300-C";

// Builds distinguishable line text; the tracker stores lines as given, so the tests can check
// which pull each one reached.
std::string damage(const std::string& guid, int n) {
  return "SPELL_DAMAGE " + guid + " #" + std::to_string(n);
}

// Only GUIDs starting with "Creature-" or "Vehicle-", case included, count as enemies; players,
// pets and the boss pull's own key do not.
TEST(PullTrackerTest, EnemyGuids) {
  EXPECT_TRUE(PullTracker::is_enemy_guid("Creature-0-3133-1501-24865-98366-000217417B"));
  EXPECT_TRUE(PullTracker::is_enemy_guid("Vehicle-0-3133-1501-24865-98366-000217417B"));
  EXPECT_FALSE(PullTracker::is_enemy_guid("Player-3678-0964ACA0"));
  EXPECT_FALSE(PullTracker::is_enemy_guid("Pet-0-3133-1501-24865-98366-000217417B"));
  EXPECT_FALSE(PullTracker::is_enemy_guid("creature-0-1"));
  EXPECT_FALSE(PullTracker::is_enemy_guid("Boss-Encounter-1000"));
}

TEST(PullTrackerTest, JoinWindowCountsFromThePullsStart) {
  testing::LogCapture logs;
  {
    PullTracker tracker;
    // 30000 ms after the start is still inside the window, so Beta joins. The pull's
    // last_activity_ms follows the newest line.
    EXPECT_TRUE(tracker.start_or_join_pull(0, kA, "Alpha", damage(kA, 1)));
    EXPECT_TRUE(tracker.start_or_join_pull(30000, kB, "Beta", damage(kB, 2)));
    ASSERT_EQ(tracker.pulls().size(), 1u);
    const Pull& pull = tracker.pulls()[0];
    EXPECT_THAT(pull.enemy_guids, UnorderedElementsAre(kA, kB));
    EXPECT_THAT(pull.alive_enemies, UnorderedElementsAre(kA, kB));
    EXPECT_THAT(pull.enemy_names, ElementsAre("Alpha", "Beta"));
    EXPECT_EQ(pull.last_activity_ms, 30000);
    EXPECT_THAT(pull.lines, ElementsAre(damage(kA, 1), damage(kB, 2)));
  }
  EXPECT_TRUE(logs.contains(spdlog::level::info, kTarget, "Started new pull with Alpha at time 0"));
  EXPECT_TRUE(logs.contains(spdlog::level::debug, kTarget,
                            "Added Beta to existing pull (started 30000ms ago)"));

  PullTracker tracker;
  tracker.start_or_join_pull(0, kA, "Alpha", damage(kA, 1));
  // One millisecond later is past the window, so Beta starts a second pull.
  EXPECT_TRUE(tracker.start_or_join_pull(30001, kB, "Beta", damage(kB, 2)));
  ASSERT_EQ(tracker.pulls().size(), 2u);
  EXPECT_EQ(tracker.pulls()[1].start_time_ms, 30001);
  EXPECT_THAT(tracker.pulls()[1].enemy_guids, UnorderedElementsAre(kB));
}

TEST(PullTrackerTest, ActivityDoesNotExtendTheJoinWindow) {
  PullTracker tracker;
  tracker.start_or_join_pull(0, kA, "Alpha", damage(kA, 1));
  // A known enemy answers false and adds nobody.
  EXPECT_FALSE(tracker.start_or_join_pull(25000, kA, "Alpha", damage(kA, 2)));
  EXPECT_EQ(tracker.pulls()[0].last_activity_ms, 25000);
  EXPECT_EQ(tracker.pulls()[0].enemy_count(), 1u);
  EXPECT_TRUE(tracker.start_or_join_pull(31000, kB, "Beta", damage(kB, 3)));
  ASSERT_EQ(tracker.pulls().size(), 2u);
  EXPECT_EQ(tracker.pulls()[0].lines.size(), 2u);
}

TEST(PullTrackerTest, JoinsTheLatestStartedPullOnTiesTheLaterOne) {
  // A line time earlier than a pull's start (0 for an unreadable timestamp) lies within
  // every window, so both pulls are candidates: the later start wins.
  PullTracker tracker;
  tracker.start_or_join_pull(0, kA, "Alpha", damage(kA, 1));
  tracker.start_or_join_pull(40000, kB, "Beta", damage(kB, 2));
  EXPECT_TRUE(tracker.start_or_join_pull(10000, kC, "Gamma", damage(kC, 3)));
  ASSERT_EQ(tracker.pulls().size(), 2u);
  EXPECT_THAT(tracker.pulls()[1].enemy_guids, UnorderedElementsAre(kB, kC));

  // Equal start times: the later pull in the list takes the enemy.
  PullTracker tie;
  tie.start_or_join_pull(0, kA, "Alpha", damage(kA, 1));
  // The boss pull started at 0 gets the key "Boss-Encounter-0" and comes later in the list, so it
  // wins the tie for Beta.
  tie.start_boss_pull(0, "Boss", "ENCOUNTER_START");
  tie.start_or_join_pull(0, kB, "Beta", damage(kB, 2));
  EXPECT_THAT(tie.pulls()[0].enemy_guids, UnorderedElementsAre(kA));
  EXPECT_THAT(tie.pulls()[1].enemy_guids, UnorderedElementsAre("Boss-Encounter-0", kB));
  EXPECT_THAT(tie.pulls()[1].enemy_names, ElementsAre("Boss", "Beta"));
}

TEST(PullTrackerTest, IdleBoundaryAndClosingOrder) {
  testing::LogCapture logs;
  PullTracker tracker;
  tracker.start_or_join_pull(0, kA, "Alpha", damage(kA, 1));
  tracker.start_or_join_pull(1000, kA, "Alpha", damage(kA, 2));
  // The last activity was at 1000, so 9000 is exactly 8000 ms idle and stays open; 9001 closes the
  // pull.
  EXPECT_TRUE(tracker.close_idle_pulls(9000).empty());
  const auto closed = tracker.close_idle_pulls(9001);
  ASSERT_EQ(closed.size(), 1u);
  EXPECT_TRUE(closed[0].closed);
  // The first idle close gets pull_index 1 and consumes upload index 0. next_pull_index then moves
  // to 2, and duration is the last activity minus the start, here 1000 - 0.
  EXPECT_EQ(closed[0].pull_index, 1);
  EXPECT_EQ(closed[0].duration_ms(), 1000);
  EXPECT_EQ(tracker.upload_index_counter(), 1);
  EXPECT_EQ(tracker.next_pull_index(), 2);
  EXPECT_TRUE(tracker.pulls()[0].closed);
  EXPECT_TRUE(logs.contains(spdlog::level::info, kTarget,
                            "Closed pull 1 with 1 enemies, 2 lines, duration 1000ms"));

  // The lines went with the closed copy.
  EXPECT_EQ(closed[0].lines.size(), 2u);
  EXPECT_THAT(tracker.pulls()[0].lines, IsEmpty());

  // A closed pull takes no further lines: the same enemy starts a new pull.
  EXPECT_TRUE(tracker.start_or_join_pull(9500, kA, "Alpha", damage(kA, 3)));
  EXPECT_EQ(tracker.pulls().size(), 2u);
  EXPECT_THAT(tracker.pulls()[0].lines, IsEmpty());
  EXPECT_THAT(tracker.pulls()[1].lines, ElementsAre(damage(kA, 3)));
}

TEST(PullTrackerTest, OneCallClosesTheLaterPullFirst) {
  PullTracker tracker;
  tracker.start_or_join_pull(0, kA, "Alpha", damage(kA, 1));     // P1
  tracker.start_or_join_pull(40000, kB, "Beta", damage(kB, 2));  // P2
  // At 50000 both pulls are idle: the one started at 40000 closes first and gets pull_index 1,
  // while the pull from 0 gets 2.
  const auto closed = tracker.close_idle_pulls(50000);
  ASSERT_EQ(closed.size(), 2u);
  EXPECT_EQ(closed[0].start_time_ms, 40000);
  EXPECT_EQ(closed[0].pull_index, 1);
  EXPECT_EQ(closed[1].start_time_ms, 0);
  EXPECT_EQ(closed[1].pull_index, 2);
  EXPECT_EQ(tracker.upload_index_counter(), 2);
  EXPECT_EQ(tracker.pulls()[1].pull_index, 1);
  EXPECT_EQ(tracker.pulls()[0].pull_index, 2);
}

TEST(PullTrackerTest, LastDeathClosesThePull) {
  PullTracker tracker;
  tracker.start_or_join_pull(0, kA, "Alpha", damage(kA, 1));
  tracker.start_or_join_pull(1000, kB, "Beta", damage(kB, 2));
  // Deaths of GUIDs in no pull, or of non-enemies, return nullopt and add no line.
  EXPECT_EQ(tracker.record_enemy_death(2000, "Creature-unknown", "UNIT_DIED ?"), std::nullopt);
  EXPECT_EQ(tracker.record_enemy_death(2000, "Player-1-2", "UNIT_DIED player"), std::nullopt);
  EXPECT_EQ(tracker.pulls()[0].lines.size(), 2u);

  EXPECT_EQ(tracker.record_enemy_death(3000, kA, "UNIT_DIED A"), std::nullopt);
  EXPECT_THAT(tracker.pulls()[0].alive_enemies, UnorderedElementsAre(kB));
  // Beta was the last living enemy, so its death closes the pull. The closed copy holds 4 lines
  // (two damage lines and two deaths) and a duration of 4000 - 0.
  const auto closed = tracker.record_enemy_death(4000, kB, "UNIT_DIED B");
  ASSERT_TRUE(closed);
  EXPECT_EQ(closed->pull_index, 1);
  EXPECT_EQ(closed->lines.size(), 4u);
  EXPECT_EQ(closed->lines.back(), "UNIT_DIED B");
  EXPECT_EQ(closed->duration_ms(), 4000);
  EXPECT_EQ(closed->enemy_count(), 2u);
  // Deaths close pulls without taking an upload index.
  EXPECT_EQ(tracker.upload_index_counter(), 0);
  // The dead pull is closed: a later death of the same unit changes nothing.
  EXPECT_EQ(tracker.record_enemy_death(5000, kB, "UNIT_DIED B again"), std::nullopt);
  EXPECT_THAT(tracker.pulls()[0].lines, IsEmpty());
}

TEST(PullTrackerTest, BossPullHoldsTheEncountersLines) {
  testing::LogCapture logs;
  PullTracker tracker;
  tracker.set_header_lines({"COMBAT_LOG_VERSION,22"});
  tracker.start_or_join_pull(0, kA, "Alpha", damage(kA, 1));
  EXPECT_EQ(tracker.close_all_pulls().size(), 1u);
  tracker.start_boss_pull(60000, "Amalgam of Souls", "ENCOUNTER_START,1832");
  EXPECT_TRUE(logs.contains(spdlog::level::info, kTarget,
                            "Started boss pull for Amalgam of Souls at time 60000, idx=1"));
  EXPECT_TRUE(tracker.boss_pull_running());
  tracker.add_boss_pull_line(61000, "marker");
  tracker.add_boss_pull_line(62000, "SPELL_DAMAGE boss");
  // Boss deaths and trash do not touch the boss pull: its key is not a GUID.
  EXPECT_EQ(tracker.find_pull_with_enemy("Boss-Encounter-60000"), 1u);
  EXPECT_EQ(tracker.record_enemy_death(62500, kA, "UNIT_DIED A"), std::nullopt);

  const auto closed = tracker.close_boss_pull(90000, "ENCOUNTER_END,1832");
  ASSERT_TRUE(closed);
  // The closed boss pull's lines are the header set earlier, the start line, each added line and
  // the end line. Its pull_index is 2 because close_all_pulls gave the trash pull 1, and its
  // duration is 90000 - 60000 = 30000.
  EXPECT_THAT(closed->lines, ElementsAre("COMBAT_LOG_VERSION,22", "ENCOUNTER_START,1832", "marker",
                                         "SPELL_DAMAGE boss", "ENCOUNTER_END,1832"));
  EXPECT_THAT(closed->enemy_names, ElementsAre("Amalgam of Souls"));
  EXPECT_EQ(closed->pull_index, 2);
  EXPECT_EQ(closed->duration_ms(), 30000);
  EXPECT_FALSE(tracker.boss_pull_running());
  EXPECT_EQ(tracker.current_boss_pull(), std::nullopt);

  // No boss pull any more: further lines go nowhere.
  tracker.add_boss_pull_line(91000, "late");
  EXPECT_THAT(tracker.pulls()[1].lines, IsEmpty());
}

TEST(PullTrackerTest, BossEndWithoutBossPullClosesTheLatestTrashPull) {
  PullTracker tracker;
  // With no pulls at all, an encounter end closes nothing.
  EXPECT_EQ(tracker.close_boss_pull(0, "ENCOUNTER_END"), std::nullopt);
  tracker.start_or_join_pull(0, kA, "Alpha", damage(kA, 1));
  tracker.start_or_join_pull(40000, kB, "Beta", damage(kB, 2));
  // Without a boss pull, the end closes only the open pull that started latest (at 40000) and
  // appends the end line to it; the pull from 0 stays open.
  const auto closed = tracker.close_boss_pull(41000, "ENCOUNTER_END");
  ASSERT_TRUE(closed);
  EXPECT_EQ(closed->start_time_ms, 40000);
  EXPECT_EQ(closed->lines.back(), "ENCOUNTER_END");
  EXPECT_FALSE(tracker.pulls()[0].closed);
}

TEST(PullTrackerTest, CloseAllTakesTheBossPullAndNoUploadIndex) {
  PullTracker tracker;
  tracker.start_or_join_pull(0, kA, "Alpha", damage(kA, 1));
  tracker.start_boss_pull(1000, "Boss", "ENCOUNTER_START");
  // close_all_pulls closes the boss pull first (pull_index 1), then the trash pull (2), and
  // consumes no upload index.
  const auto closed = tracker.close_all_pulls();
  ASSERT_EQ(closed.size(), 2u);
  EXPECT_EQ(closed[0].enemy_names.front(), "Boss");
  EXPECT_THAT(closed[0].lines, ElementsAre("ENCOUNTER_START"));
  EXPECT_EQ(closed[0].pull_index, 1);
  EXPECT_EQ(closed[1].pull_index, 2);
  EXPECT_EQ(tracker.upload_index_counter(), 0);
  EXPECT_FALSE(tracker.boss_pull_running());
  // The closed boss pull takes no lines; its end closes nothing.
  tracker.add_boss_pull_line(2000, "late");
  EXPECT_THAT(tracker.pulls()[1].lines, IsEmpty());
  EXPECT_EQ(tracker.close_boss_pull(3000, "ENCOUNTER_END"), std::nullopt);
  EXPECT_THAT(tracker.pulls()[1].lines, IsEmpty());
}

TEST(PullTrackerTest, ClosePullOutOfRangeOrClosed) {
  PullTracker tracker;
  // close_pull takes a position in pulls(): out of range, or already closed, gives nullopt. A
  // closed pull's enemies are no longer found.
  EXPECT_EQ(tracker.close_pull(0), std::nullopt);
  tracker.start_or_join_pull(0, kA, "Alpha", damage(kA, 1));
  EXPECT_TRUE(tracker.close_pull(0));
  EXPECT_EQ(tracker.close_pull(0), std::nullopt);
  EXPECT_EQ(tracker.next_pull_index(), 2);
  EXPECT_EQ(tracker.find_pull_with_enemy(kA), std::nullopt);
}

TEST(PullTrackerTest, ResetStartsTheNumberingAgain) {
  PullTracker tracker;
  tracker.set_header_lines({"header"});
  tracker.start_or_join_pull(0, kA, "Alpha", damage(kA, 1));
  tracker.close_idle_pulls(10000);
  tracker.start_boss_pull(20000, "Boss", "ENCOUNTER_START");
  // reset() clears the pulls, header lines and boss pull, and restarts both counters.
  tracker.reset();
  EXPECT_TRUE(tracker.pulls().empty());
  EXPECT_TRUE(tracker.header_lines().empty());
  EXPECT_EQ(tracker.current_boss_pull(), std::nullopt);
  EXPECT_EQ(tracker.next_pull_index(), 1);
  EXPECT_EQ(tracker.upload_index_counter(), 0);

  // Two idle pulls closed before the key's first boss: that boss upload is index 2.
  tracker.start_or_join_pull(0, kA, "Alpha", damage(kA, 1));
  tracker.start_or_join_pull(40000, kB, "Beta", damage(kB, 2));
  // The two idle closes push the upload counter to 2. The boss end takes none, so
  // take_upload_index returns 2 and leaves the counter at 3.
  const auto closed = tracker.close_idle_pulls(60000);
  ASSERT_EQ(closed.size(), 2u);
  EXPECT_EQ(closed[0].pull_index, 1);
  tracker.start_boss_pull(70000, "Boss", "ENCOUNTER_START");
  ASSERT_TRUE(tracker.close_boss_pull(80000, "ENCOUNTER_END"));
  EXPECT_EQ(tracker.take_upload_index(), 2);
  EXPECT_EQ(tracker.upload_index_counter(), 3);
}

}  // namespace
}  // namespace quillmar::watcher
