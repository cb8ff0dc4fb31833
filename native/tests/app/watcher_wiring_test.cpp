/*
 * Checks that the session tasks wired into the log watcher reach a fake backend, store the live
 * session's id into the watcher's state and tell the user through a notification. The test takes
 * the tasks and the shared session state from the watcher while it holds the watcher's lock. It
 * then seeds a Raid state and starts the live-session task, waiting until the backend's id appears
 * in that state. Last, it runs the final upload task and checks the notification text and the
 * exact requests the backend saw.
 */
#include "app/watcher_wiring.h"

#include <string>
#include <utility>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "backend/api_client.h"
#include "testing/app_harness.h"
#include "testing/fake_backend.h"
#include "testing/wait_for.h"
#include "watcher/log_watcher.h"
#include "watcher/session_tasks.h"

namespace quillmar::app {
namespace {

using ::testing::ElementsAre;
using testing::wait_for;

// The watcher's session tasks are the program's own: they reach the backend through
// the program's ApiClient on its runtime, store what they learn into the watcher's
// state, and tell the user through the program's notifications.
TEST(WatcherWiringTest, SessionTasksRunOnTheProgramsRuntime) {
  testing::FakeBackend fake;
  fake.on("POST", "/api/live-sessions/start",
          testing::Answer::json(R"({"data":{"sessionId":"live-1","presignPrefix":"p/"}})"));
  // The encounterCount of 2 in this answer is what shows up as "2 encounters" in the notification
  // checked below.
  fake.on("POST", "/api/live-sessions/live-1/complete",
          testing::Answer::json(R"({"data":{"success":true,"encounterCount":2}})"));
  testing::AppHarness app(Addresses{.api_base_url = fake.base_url()});
  app.state->api_client->lock()->set_token("t0");

  support::Shared<watcher::WatcherState> session_state;
  std::shared_ptr<watcher::SessionTasks> tasks;
  {
    // Only the shared handles are kept past this block, so the test does not hold the watcher's
    // lock while the tasks run.
    auto watcher = app.state->log_watcher->lock();
    ASSERT_TRUE(watcher->services);
    tasks = watcher->services->tasks;
    session_state = watcher->session_state;
  }
  ASSERT_TRUE(tasks);
  *session_state->lock() =
      watcher::Raid{.zone_name = "Nerub-ar Palace", .zone_id = 2657, .serial = 4};
  // The task gets the same zone and serial 4 as the seeded Raid, and the wait below expects the
  // backend's sessionId to be written into that same shared state.
  tasks->start_raid_live_session_task({.instance_type = "raid",
                                       .zone_name = "Nerub-ar Palace",
                                       .zone_id = 2657,
                                       .serial = 4,
                                       .api_client = app.state->api_client,
                                       .session_state = session_state});
  ASSERT_TRUE(wait_for([&] {
    const auto* raid = std::get_if<watcher::Raid>(&*session_state->lock());
    return raid && raid->session_id == "live-1";
  }));

  // auto_upload is false, and only the complete request is expected after start.
  tasks->upload_final_raid_log_task({.app = app.shell,
                                     .session_id = "live-1",
                                     .label = "Raid",
                                     .zone_name = "Nerub-ar Palace",
                                     .api_client = app.state->api_client,
                                     .auto_upload = false,
                                     .notify_on_run_complete = true});
  ASSERT_TRUE(wait_for([&] { return !app.shell->notifications().empty(); }));
  EXPECT_THAT(app.shell->notifications(),
              ElementsAre(std::pair<std::string, std::string>("Raid Session Ended",
                                                              "Nerub-ar Palace - 2 encounters")));
  // Method and path of each request in arrival order, so ElementsAre also proves that start came
  // before complete and that no other request was made.
  std::vector<std::string> requests;
  for (const auto& request : fake.requests())
    requests.push_back(request.method + " " + request.path);
  EXPECT_THAT(requests, ElementsAre("POST /api/live-sessions/start",
                                    "POST /api/live-sessions/live-1/complete"));
}

}  // namespace
}  // namespace quillmar::app
