/*
 * Exercises the command dispatcher through testing::AppHarness. h.call and h.start_call send a
 * named command with JSON arguments and yield its shell::CommandReply, or nothing when no command
 * has that name. The fixture adds three probe commands next to the program's own, so argument
 * decoding and error passing are checked apart from any real command. Other tests build
 * shell::CommandCall values by hand and pass them to dispatcher.invoke. Its return value tells
 * whether the name was known, and the respond callback receives the reply.
 */
#include "app/dispatcher.h"

#include <algorithm>
#include <future>
#include <latch>

#include <gtest/gtest.h>

#include "testing/app_harness.h"
#include "testing/wait_for.h"

namespace quillmar::app {
namespace {

using namespace std::chrono_literals;
using support::json::Json;
using support::json::Ordered;

// A harness whose dispatcher also knows a few probe commands with typed arguments.
class DispatcherTest : public ::testing::Test {
 protected:
  // Each probe returns a CommandResult: either a JSON value, or std::unexpected with the text the
  // caller gets as a failed reply. Decoding errors are forwarded unchanged, so the texts in
  // ArgumentDecoding are exactly those CommandArgs produces.
  DispatcherTest() {
    h.dispatcher.add("probe_enabled",
                     [](const CommandArgs& args, CommandContext&) -> CommandResult {
                       auto enabled = args.get<bool>("enabled");
                       if (!enabled)
                         return std::unexpected(enabled.error());
                       return *enabled;
                     });
    h.dispatcher.add("probe_guilds", [](const CommandArgs& args, CommandContext&) -> CommandResult {
      auto path = args.get<std::string>("filePath");
      if (!path)
        return std::unexpected(path.error());
      // The outer result fails when the key holds a wrong type, such as an array containing an
      // integer. The inner optional is empty when the key is absent or null, and both of those
      // answer "none".
      auto guilds = args.get_optional<std::vector<std::string>>("sharedGuildIds");
      if (!guilds)
        return std::unexpected(guilds.error());
      if (!*guilds)
        return "none";
      // Turns the vector back into a JSON array, so {"g1", "g2"} comes back as ["g1", "g2"].
      return Ordered(**guilds);
    });
    // Always fails, to show that a command's own error text reaches the reply untouched.
    h.dispatcher.add("probe_fail", [](const CommandArgs&, CommandContext&) -> CommandResult {
      return std::unexpected(std::string("Something went wrong: disk full"));
    });
  }

  testing::AppHarness h;
};

// The command table of the program: every command the pages may call, and no other.
TEST(CommandTableTest, HoldsEveryCommandOfThePages) {
  // This list must change with every command added or removed; a name missing on either side fails
  // the comparison.
  testing::AppHarness h;
  std::vector<std::string> expected = {"get_settings",
                                       "update_setting",
                                       "set_autostart",
                                       "open_settings_window",
                                       "open_upload_window",
                                       "open_update_window",
                                       "minimize_overlay",
                                       "update_overlay_opacity",
                                       "copy_to_clipboard",
                                       "select_wow_folder",
                                       "check_for_updates",
                                       "check_for_updates_detailed",
                                       "download_and_install_update",
                                       "is_dev_mode",
                                       "start_watching",
                                       "stop_watching",
                                       "end_session",
                                       "pause_uploads",
                                       "resume_uploads",
                                       "get_watcher_status",
                                       "is_wow_running",
                                       "auto_start_log_watching",
                                       "detect_wow_installations",
                                       "authenticate",
                                       "get_auth_state",
                                       "logout",
                                       "get_my_guilds",
                                       "upload_file",
                                       "upload_and_wait",
                                       "get_upload_progress",
                                       "get_all_uploads",
                                       "cancel_upload",
                                       "analyze_log_file",
                                       "detect_log_files",
                                       "get_report_status"};
  // Both lists are sorted, so the check does not rely on the order names() returns.
  std::sort(expected.begin(), expected.end());
  auto names = h.dispatcher.names();
  std::sort(names.begin(), names.end());
  EXPECT_EQ(names, expected);
}

TEST_F(DispatcherTest, NamesMatchExactly) {
  // No case folding, trimming or prefix matching is done: each of these differs from a real name
  // and must not resolve, the empty name included.
  for (const char* name : {"GET_SETTINGS", "Is_dev_mode", "is_dev_mode ", "", "probe_enabled2"}) {
    EXPECT_FALSE(h.call(name).has_value()) << name;
  }
  EXPECT_TRUE(h.call("is_dev_mode").has_value());
}

TEST_F(DispatcherTest, ArgumentDecoding) {
  struct Case {
    const char* command;
    Json args;
    bool ok;
    Ordered value;
  };
  // A string "true" is not coerced to a boolean, and null counts as a wrong type, not a missing
  // key. Unknown keys such as extra are ignored, and an array in place of the argument object
  // reads as if the key were missing. A list is refused at its first element of the wrong type.
  const Case cases[] = {
      {"probe_enabled", Json::object(), false,
       "invalid args `enabled` for command `probe_enabled`: command probe_enabled missing required "
       "key enabled"},
      {"probe_enabled", Json{{"enabled", "true"}}, false,
       "invalid args `enabled` for command `probe_enabled`: invalid type: string \"true\", "
       "expected "
       "a boolean"},
      {"probe_enabled", Json{{"enabled", nullptr}}, false,
       "invalid args `enabled` for command `probe_enabled`: invalid type: null, expected a "
       "boolean"},
      {"probe_enabled", Json{{"enabled", true}, {"extra", 1}}, true, true},
      {"probe_enabled", Json::array(), false,
       "invalid args `enabled` for command `probe_enabled`: command probe_enabled missing required "
       "key enabled"},
      {"probe_guilds", Json{{"filePath", "/x"}}, true, "none"},
      {"probe_guilds", Json{{"filePath", "/x"}, {"sharedGuildIds", nullptr}}, true, "none"},
      {"probe_guilds", Json{{"filePath", "/x"}, {"sharedGuildIds", {"g1", "g2"}}}, true,
       Ordered{"g1", "g2"}},
      {"probe_guilds", Json{{"filePath", "/x"}, {"sharedGuildIds", {"g1", 2}}}, false,
       "invalid args `sharedGuildIds` for command `probe_guilds`: invalid type: integer `2`, "
       "expected a string"},
      {"probe_guilds", Json{{"sharedGuildIds", {"g1"}}}, false,
       "invalid args `filePath` for command `probe_guilds`: command probe_guilds missing required "
       "key filePath"},
      {"probe_fail", Json::object(), false, "Something went wrong: disk full"},
  };
  for (const auto& c : cases) {
    auto reply = h.call(c.command, c.args);
    // Every name here is registered, so a reply must exist even when it reports failure.
    ASSERT_TRUE(reply) << c.command;
    EXPECT_EQ(reply->ok, c.ok) << c.command << " " << c.args.dump();
    EXPECT_EQ(reply->value, c.value) << c.command << " " << c.args.dump();
  }
}

TEST_F(DispatcherTest, BytesPayloadIsRefusedWithItsOwnText) {
  // Raw bytes instead of JSON, so reading any key fails with a message naming the bytes payload.
  auto future = h.start_call("probe_enabled", std::vector<std::uint8_t>{1, 2, 3});
  ASSERT_TRUE(future);
  auto reply = future->get();
  EXPECT_FALSE(reply.ok);
  EXPECT_EQ(reply.value,
            "invalid args `enabled` for command `probe_enabled`: command probe_enabled expected a "
            "value for key enabled but the IPC call used a bytes payload");
}

TEST_F(DispatcherTest, IsDevModeAnswersAtOnceWhileOtherCommandsBlock) {
  std::latch release(1);
  std::atomic<int> entered = 0;
  h.dispatcher.add("probe_block", [&](const CommandArgs&, CommandContext&) -> CommandResult {
    ++entered;
    release.wait();
    return nullptr;
  });
  std::vector<std::future<shell::CommandReply>> blocked;
  for (int i = 0; i < 4; ++i)
    blocked.push_back(std::move(*h.start_call("probe_block", Json::object())));
  // Waiting until all four have entered ensures they are really blocked, not just queued, when
  // is_dev_mode is sent.
  ASSERT_TRUE(::quillmar::testing::wait_for([&] { return entered == 4; }));

  // Answered on the calling thread, before invoke returns.
  bool answered = false;
  Ordered value;
  shell::CommandCall call{"is_dev_mode", "settings", Json::object(), h.shell,
                          [&](shell::CommandReply reply) {
                            answered = true;
                            value = reply.value;
                          }};
  EXPECT_TRUE(h.dispatcher.invoke(call));
  EXPECT_TRUE(answered);
  // The harness runs without dev mode, so the answer is false.
  EXPECT_EQ(value, false);

  // Releasing the latch lets the four blocked calls return null; without it each f.get() below
  // would wait forever.
  release.count_down();
  for (auto& f : blocked)
    EXPECT_EQ(f.get().value, nullptr);
}

TEST_F(DispatcherTest, EveryCallIsAnsweredExactlyOnce) {
  std::atomic<int> answers = 0;
  std::vector<std::promise<void>> done(20);
  for (int i = 0; i < 20; ++i) {
    // Odd indices call probe_fail, and even ones call probe_enabled with true only when i is a
    // multiple of 3, so failing and succeeding replies are mixed.
    shell::CommandCall call{i % 2 ? "probe_fail" : "probe_enabled", "overlay",
                            Json{{"enabled", i % 3 == 0}}, h.shell, [&, i](shell::CommandReply) {
                              ++answers;
                              // A second answer to the same call would call set_value twice on one
                              // promise, which throws std::future_error.
                              done[i].set_value();
                            }};
    ASSERT_TRUE(h.dispatcher.invoke(call));
  }
  for (auto& d : done)
    d.get_future().wait();
  h.runtime.shutdown();
  EXPECT_EQ(answers, 20);
}

// An unknown name makes invoke return false and leaves respond set and uncalled, so the shell
// still holds the responder and can answer itself.
TEST_F(DispatcherTest, UnknownNameLeavesTheResponderToTheShell) {
  bool called = false;
  shell::CommandCall call{"nope", "overlay", Json::object(), h.shell,
                          [&](shell::CommandReply) { called = true; }};
  EXPECT_FALSE(h.dispatcher.invoke(call));
  ASSERT_TRUE(call.respond);
  EXPECT_FALSE(called);
}

}  // namespace
}  // namespace quillmar::app
