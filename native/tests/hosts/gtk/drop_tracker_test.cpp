/*
 * Tests DropTracker, which turns the toolkit's drag callbacks into shell DragDropEvents passed to
 * one callback, and file_paths_from_uris. The cases fix the order: the first motion with file data
 * gives an enter carrying the paths and later motions an over without them. A leave counts only
 * once settle_leave confirms it with no motion or drop in between. A drop waits for its data.
 */
#include "hosts/gtk/drop_tracker.h"

#include <gtest/gtest.h>

namespace quillmar::hosts::gtk {
namespace {

using Kind = shell::DragDropEvent::Kind;

struct Recorder {
  std::vector<shell::DragDropEvent> events;
  // events is declared before the tracker so it exists when the tracker's callback appends to it;
  // tests read the emitted sequence in order.
  DropTracker tracker{[this](const shell::DragDropEvent& e) { events.push_back(e); }};

  std::vector<Kind> kinds() const {
    std::vector<Kind> out;
    for (const auto& e : events)
      out.push_back(e.kind);
    return out;
  }
};

TEST(DropTrackerTest, ADropReportsEnterOverAndDropWithThePathsButNoLeave) {
  Recorder r;
  r.tracker.start();
  r.tracker.motion(10, 20);
  r.tracker.data({"/home/u/WoWCombatLog.txt"});
  r.tracker.motion(12, 22);
  // The toolkit announces a leave right before the drop.
  r.tracker.leave();
  r.tracker.drop(14, 24);
  // The drop after the announced leave cancels it, so settling adds no kLeave and three events
  // remain.
  r.tracker.settle_leave();

  ASSERT_EQ(r.kinds(), (std::vector<Kind>{Kind::kEnter, Kind::kOver, Kind::kDrop}));
  EXPECT_EQ(r.events[0].paths, std::vector<std::string>{"/home/u/WoWCombatLog.txt"});
  EXPECT_EQ(r.events[0].x, 10);
  EXPECT_TRUE(r.events[1].paths.empty());
  EXPECT_EQ(r.events[1].y, 22);
  EXPECT_EQ(r.events[2].paths, std::vector<std::string>{"/home/u/WoWCombatLog.txt"});
  EXPECT_EQ(r.events[2].x, 14);
  EXPECT_EQ(r.events[2].y, 24);
}

TEST(DropTrackerTest, LeavingWithoutADropReportsLeaveOnce) {
  Recorder r;
  r.tracker.start();
  r.tracker.motion(1, 1);
  r.tracker.data({"/a.txt", "/b.txt"});
  r.tracker.leave();
  r.tracker.settle_leave();
  // A second settle finds no pending leave and adds nothing.
  r.tracker.settle_leave();
  EXPECT_EQ(r.kinds(), (std::vector<Kind>{Kind::kEnter, Kind::kLeave}));
  EXPECT_EQ(r.events[0].paths, (std::vector<std::string>{"/a.txt", "/b.txt"}));
}

TEST(DropTrackerTest, ALeaveFollowedByMotionIsNoLeave) {
  Recorder r;
  r.tracker.motion(1, 1);
  r.tracker.data({"/a.txt"});
  r.tracker.leave();
  r.tracker.motion(2, 2);
  r.tracker.settle_leave();
  EXPECT_EQ(r.kinds(), (std::vector<Kind>{Kind::kEnter, Kind::kOver}));
}

TEST(DropTrackerTest, DraggingSomethingThatIsNoFileReportsNothing) {
  Recorder r;
  r.tracker.motion(1, 1);
  // Empty data marks the drag as no file drag, so none of the calls after it emit.
  r.tracker.data({});
  r.tracker.motion(2, 2);
  r.tracker.leave();
  r.tracker.drop(3, 3);
  r.tracker.settle_leave();
  EXPECT_TRUE(r.events.empty());
}

TEST(DropTrackerTest, ADropBeforeItsDataIsReportedWhenTheDataComes) {
  Recorder r;
  r.tracker.start();
  r.tracker.drop(5, 6);
  // The drop at (5, 6) waited for its data; the data then brings both the enter and the drop, the
  // drop keeping its own coordinates.
  r.tracker.data({"/late.txt"});
  ASSERT_EQ(r.kinds(), (std::vector<Kind>{Kind::kEnter, Kind::kDrop}));
  EXPECT_EQ(r.events[1].paths, std::vector<std::string>{"/late.txt"});
  EXPECT_EQ(r.events[1].x, 5);

  // A new drag does not inherit a drop whose data never came.
  Recorder s;
  s.tracker.drop(5, 6);
  s.tracker.start();
  s.tracker.motion(1, 1);
  s.tracker.data({"/next.txt"});
  EXPECT_EQ(s.kinds(), (std::vector<Kind>{Kind::kEnter}));
}

TEST(DropTrackerTest, OnlyLocalFilesBecomePaths) {
  // The list ends with nullptr; "%20" decodes to a space, and the https entry and the non-URI are
  // left out.
  const char* uris[] = {"file:///home/u/Logs/WoWCombatLog%20copy.txt",
                        "https://example.invalid/log.txt", "file:///tmp/a.txt", "not a uri",
                        nullptr};
  EXPECT_EQ(file_paths_from_uris(uris),
            (std::vector<std::string>{"/home/u/Logs/WoWCombatLog copy.txt", "/tmp/a.txt"}));
  // A null list gives an empty vector.
  EXPECT_TRUE(file_paths_from_uris(nullptr).empty());
}

}  // namespace
}  // namespace quillmar::hosts::gtk
