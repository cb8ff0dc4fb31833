/*
 * Tests update_setting and set_autostart end to end through testing::AppHarness. Each call goes
 * through the dispatcher, and its effects are read back from the held settings, the sandbox files
 * and the events the recording shell received. SettingsHarness points the settings path into the
 * sandbox, so a fresh harness has no file until a change is saved. An accepted change is stored,
 * written to the file and announced once as settings-changed with the whole settings. A refused
 * change alters nothing.
 */
#include "app/settings_commands.h"

#include <functional>
#include <future>
#include <set>

#include <gtest/gtest.h>

#include "app/autostart.h"
#include "app/settings_init.h"
#include "support/logging.h"
#include "testing/app_harness.h"
#include "testing/environment.h"
#include "testing/log_capture.h"

namespace quillmar::app {
namespace {

using ::quillmar::testing::AppHarness;
using ::quillmar::testing::LogCapture;
using support::json::Json;
using support::json::Ordered;

// A harness whose settings file lives in its sandbox, as after start-up.
struct SettingsHarness {
  AppHarness h;
  std::filesystem::path file = h.sandbox / "quillmar-settings.json";

  // This is set before any call, so every save lands in the sandbox.
  SettingsHarness() { h.state->settings->lock()->path = file; }

  // The value travels as a string of JSON text, so a string setting carries its own quotes inside
  // it. If the command is missing, a failed reply reading not found is returned so the caller's
  // checks fail as well.
  shell::CommandReply update(const std::string& key, const std::string& value) {
    auto reply = h.call("update_setting", Json{{"key", key}, {"value", value}}, "settings");
    EXPECT_TRUE(reply);
    return reply.value_or(shell::CommandReply::failure("not found"));
  }
  // Serialises the held settings so tests can index them by their JSON key names.
  Ordered settings_json() { return to_json(h.state->settings->lock()->settings); }
};

TEST(UpdateSettingTest, EachKeysRuleDecidesTheAnswerAndTheStoredValue) {
  struct Case {
    std::string key;
    std::string value;
    std::string error;  // empty: accepted
    Ordered stored;     // the key's value afterwards (null: not checked)
  };
  // Booleans accept surrounding spaces, but not quoted text or 0 and 1. overlayOpacity takes any
  // number, with no range. raidGracePeriodMinutes takes only whole numbers from 0 to 120, written
  // without sign, point or exponent, and larger ones such as 4294967296 get the range message
  // rather than a wrapped value. sharedGuildIds keeps only its string entries. uploadPrivacy
  // values and key names match case-sensitively.
  const Case cases[] = {
      {"autoUploadEnabled", "false", "", false},
      {"liveAnalysisEnabled", "true", "", true},
      {"launchAtStartup", "false", "", false},
      {"notificationsEnabled", "false", "", false},
      {"notifyOnRunComplete", "false", "", false},
      {"notifyOnUploadSuccess", "false", "", false},
      {"notifyOnUploadFailure", "true", "", true},
      {"minimizeToTray", " true ", "", true},
      {"closeToTray", "false", "", false},
      {"closeToTray", "\"true\"", "closeToTray must be a boolean", true},
      {"closeToTray", "0", "closeToTray must be a boolean", true},
      {"notifyOnRunComplete", "1", "notifyOnRunComplete must be a boolean", true},
      {"overlayOpacity", "1", "", 1.0},
      {"overlayOpacity", "0.75", "", 0.75},
      {"overlayOpacity", "5", "", 5.0},
      {"overlayOpacity", "-2", "", -2.0},
      {"overlayOpacity", "1e2", "", 100.0},
      {"overlayOpacity", "\"0.5\"", "overlayOpacity must be a number", 0.4},
      {"raidGracePeriodMinutes", "120", "", 120},
      {"raidGracePeriodMinutes", "0", "", 0},
      {"raidGracePeriodMinutes", "121", "raidGracePeriodMinutes must be between 0 and 120", 30},
      {"raidGracePeriodMinutes", "4294967296", "raidGracePeriodMinutes must be between 0 and 120",
       30},
      {"raidGracePeriodMinutes", "100000000000000000000000000000000",
       "raidGracePeriodMinutes must be between 0 and 120", 30},
      {"raidGracePeriodMinutes", "-1", "raidGracePeriodMinutes must be a number", 30},
      {"raidGracePeriodMinutes", "-0", "raidGracePeriodMinutes must be a number", 30},
      {"raidGracePeriodMinutes", "30.5", "raidGracePeriodMinutes must be a number", 30},
      {"raidGracePeriodMinutes", "30.0", "raidGracePeriodMinutes must be a number", 30},
      {"raidGracePeriodMinutes", "1e2", "raidGracePeriodMinutes must be a number", 30},
      {"raidGracePeriodMinutes", "true", "raidGracePeriodMinutes must be a number", 30},
      {"raidGracePeriodMinutes", "\"60\"", "raidGracePeriodMinutes must be a number", 30},
      {"wowDirectory", "\"D:\\\\Games\\\\World of Warcraft\"", "", "D:\\Games\\World of Warcraft"},
      {"wowDirectory", "\"\"", "", ""},
      {"wowDirectory", "null", "", nullptr},
      {"wowDirectory", "5", "wowDirectory must be a string or null", nullptr},
      {"sharedGuildIds", "[\"g1\", 7, \"g2\", null, [\"g3\"]]", "", Ordered{"g1", "g2"}},
      {"sharedGuildIds", "[]", "", Ordered::array()},
      {"sharedGuildIds", "\"g1\"", "sharedGuildIds must be an array", Ordered::array()},
      {"uploadPrivacy", "\"public\"", "", "public"},
      {"uploadPrivacy", "\"Guild\"", "Invalid uploadPrivacy value: Guild", "private"},
      {"uploadPrivacy", "\"\"", "Invalid uploadPrivacy value: ", "private"},
      {"uploadPrivacy", "1", "uploadPrivacy must be a string", "private"},
      {"themeColour", "\"teal\"", "Unknown setting: themeColour", nullptr},
      {"CloseToTray", "false", "Unknown setting: CloseToTray", nullptr},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.key + " = " + c.value);
    // A fresh harness for each case, so cases cannot affect each other.
    SettingsHarness s;
    const std::string before = support::json::write(s.settings_json());
    const auto reply = s.update(c.key, c.value);
    // Read straight after the reply, so an accepted change must already be announced when the
    // reply returns.
    const auto events = s.h.shell->events();

    if (c.error.empty()) {
      EXPECT_TRUE(reply.ok) << reply.value;
      EXPECT_EQ(reply.value, nullptr);
      // stored is compared only for accepted changes.
      EXPECT_EQ(s.settings_json()[c.key], c.stored);
      // Saved, then announced with the whole settings to every window.
      EXPECT_EQ(s.h.sandbox.read("quillmar-settings.json"),
                support::json::write_pretty(s.settings_json()));
      ASSERT_EQ(events.size(), 1u);
      EXPECT_EQ(events[0].event, "settings-changed");
      // The event carries the compact JSON of all the settings, while the file holds the pretty
      // form of the same settings.
      EXPECT_EQ(events[0].payload, support::json::write(s.settings_json()));
      continue;
    }
    EXPECT_FALSE(reply.ok);
    EXPECT_EQ(reply.value, c.error);
    // Refused: nothing changed, written or announced.
    EXPECT_EQ(support::json::write(s.settings_json()), before);
    // A fresh harness has never saved, so a refused change must not create the file.
    EXPECT_FALSE(std::filesystem::exists(s.file));
    EXPECT_TRUE(events.empty());
  }
}

// Only guild keeps the shared guilds. Public and private clear them, and unlisted is accepted as
// private with the guilds cleared, unlike Guild, which the table above refuses.
TEST(UpdateSettingTest, PrivacyDecidesWhetherTheGuildsStay) {
  struct Case {
    const char* value;
    const char* privacy;
    std::vector<std::string> guilds;
  };
  const Case cases[] = {
      {"\"guild\"", "guild", {"g1", "g2"}},
      {"\"public\"", "public", {}},
      {"\"private\"", "private", {}},
      {"\"unlisted\"", "private", {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.value);
    SettingsHarness s;
    // Guilds are set first, so the second event comes from the privacy change and shows the list
    // after it.
    ASSERT_TRUE(s.update("sharedGuildIds", R"(["g1", "g2"])").ok);
    ASSERT_TRUE(s.update("uploadPrivacy", c.value).ok);
    EXPECT_EQ(s.h.state->settings->lock()->settings.shared_guild_ids, c.guilds);
    const auto events = s.h.shell->events();
    ASSERT_EQ(events.size(), 2u);
    const auto announced = Json::parse(events[1].payload);
    EXPECT_EQ(announced["uploadPrivacy"], c.privacy);
    EXPECT_EQ(announced["sharedGuildIds"], Json(c.guilds));
  }
}

// The value is parsed before the key is looked up: broken JSON gets the JSON error whatever the
// key, and only valid JSON reaches the unknown-key check. Trailing content, as in true false, is
// invalid.
TEST(UpdateSettingTest, InvalidJsonIsReportedWhateverTheKeyAndUnknownKeysAfterIt) {
  SettingsHarness s;
  auto reply = s.update("noSuchKey", "{");
  EXPECT_FALSE(reply.ok);
  EXPECT_TRUE(reply.value.get<std::string>().starts_with("Invalid JSON value: ")) << reply.value;
  reply = s.update("noSuchKey", "{}");
  EXPECT_EQ(reply.value, "Unknown setting: noSuchKey");
  reply = s.update("closeToTray", "true false");
  EXPECT_TRUE(reply.value.get<std::string>().starts_with("Invalid JSON value: ")) << reply.value;
  reply = s.update("wowDirectory", "\"a\", \"b\"");
  EXPECT_TRUE(reply.value.get<std::string>().starts_with("Invalid JSON value: ")) << reply.value;
  EXPECT_TRUE(s.h.shell->events().empty());
}

// No comparison with the held value is made, so setting closeToTray to true still writes the file
// and sends an event.
TEST(UpdateSettingTest, AnUnchangedValueIsStillSavedAndAnnounced) {
  SettingsHarness s;
  ASSERT_TRUE(s.update("closeToTray", "true").ok);
  EXPECT_EQ(s.h.shell->events().size(), 1u);
  EXPECT_TRUE(std::filesystem::exists(s.file));
}

// On a failed save the reply carries the OS error text and the new value stays held. No event is
// sent and nothing is logged.
TEST(UpdateSettingTest, AFailedSaveIsAnsweredKeepsTheValueAndAnnouncesNothing) {
  struct Case {
    const char* name;
    std::function<std::filesystem::path(AppHarness&)> target;
    std::string error;
  };
  const Case cases[] = {
      {"folder gone", [](AppHarness& h) { return h.sandbox / "gone" / "quillmar-settings.json"; },
       "No such file or directory (os error 2)"},
      {"a folder in the file's place",
       [](AppHarness& h) {
         // A non-empty folder sits at the settings path, so writing the file fails with the
         // directory error.
         std::filesystem::create_directories(h.sandbox / "taken" / "quillmar-settings.json" / "x");
         return h.sandbox / "taken" / "quillmar-settings.json";
       },
       "Is a directory (os error 21)"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    AppHarness h;
    h.state->settings->lock()->path = c.target(h);
    LogCapture logs;
    const auto reply = h.call("update_setting", Json{{"key", "overlayOpacity"}, {"value", "0.8"}});
    ASSERT_TRUE(reply);
    EXPECT_FALSE(reply->ok);
    EXPECT_EQ(reply->value, c.error);
    EXPECT_TRUE(h.shell->events().empty());
    // Kept in memory although the file was not written.
    EXPECT_EQ(h.state->settings->lock()->settings.overlay_opacity, 0.8);
    EXPECT_TRUE(logs.records().empty());
  }
}

// Settings the next start could not read back (a file larger than the reader takes) are
// refused: the saved file and the settings held stay as they were, nothing is announced.
// A file of just the largest size read is written and read back.
TEST(UpdateSettingTest, SettingsTooLargeToBeReadBackAreRefusedAndChangeNothing) {
  SettingsHarness s;
  // The first update creates the file. The second makes wowDirectory an empty string, so each
  // folder case adds only its own characters.
  ASSERT_TRUE(s.update("autoUploadEnabled", "false").ok);
  ASSERT_TRUE(s.update("wowDirectory", "\"\"").ok);
  const auto saved = s.h.sandbox.read("quillmar-settings.json");
  const auto held = s.h.state->settings->lock()->settings;
  const auto announced = s.h.shell->events().size();
  // Each character of the folder's text adds one byte to the file.
  const std::size_t room = model::kMaxSettingsFileBytes - saved.size();
  // Returns the JSON text of a string of w's. With the 1048576-byte limit and, say, a 600-byte
  // saved file, room is 1047976: folder(room) fills the file exactly and folder(room + 1) exceeds
  // it by one byte.
  const auto folder = [](std::size_t length) { return "\"" + std::string(length, 'w') + "\""; };
  std::string guilds = "[";
  // Quoted ids from 10000 to 129999, far past the limit. The file size is left unchecked because
  // it depends on how the settings are written out.
  for (int i = 0; i < 120000; ++i)
    guilds += (i == 0 ? "\"" : ",\"") + std::to_string(10000 + i) + "\"";
  guilds += "]";

  struct Case {
    const char* name;
    std::string key;
    std::string value;
    std::string size;  // the file's size in the answer; empty: not checked
  };
  const Case cases[] = {
      {"120,000 guilds", "sharedGuildIds", guilds, ""},
      {"one byte too many", "wowDirectory", folder(room + 1), "1048577"},
  };
  // One harness serves both cases, since a refused change leaves the same starting state.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto reply = s.update(c.key, c.value);
    EXPECT_FALSE(reply.ok);
    const auto error =
        reply.value.is_string() ? reply.value.get<std::string>() : reply.value.dump();
    // The message gives the size the file would have had, for example 1048577 for the one-byte
    // overflow.
    EXPECT_TRUE(error.starts_with("The settings would take " + c.size)) << error;
    EXPECT_TRUE(error.ends_with(
        " bytes, more than the 1048576 bytes a settings file may hold; the change was not made"))
        << error;
    // Compared whole without printing megabytes.
    EXPECT_TRUE(s.h.sandbox.read("quillmar-settings.json") == saved) << "the saved file changed";
    EXPECT_TRUE(s.h.state->settings->lock()->settings == held) << "the settings held changed";
    EXPECT_EQ(s.h.shell->events().size(), announced);
  }

  // The limit is inclusive: a file of exactly kMaxSettingsFileBytes is accepted.
  ASSERT_TRUE(s.update("wowDirectory", folder(room)).ok);
  EXPECT_EQ(std::filesystem::file_size(s.file), model::kMaxSettingsFileBytes);
  model::SettingsManager next_start;
  // Reading the sandbox as a new start would shows the reader takes a file of the largest allowed
  // size.
  ASSERT_TRUE(load_or_create(next_start, s.h.sandbox.path()));
  EXPECT_EQ(next_start.settings, s.h.state->settings->lock()->settings);
  // autoUploadEnabled was set to false earlier, so the saved file was read rather than default
  // settings created.
  EXPECT_FALSE(next_start.settings.auto_upload_enabled);
}

// Decoding happens in the dispatcher before update_setting runs, so these texts come from
// CommandArgs. A boolean value is refused because value must be a string.
TEST(UpdateSettingTest, MissingArgumentsAreRefusedByTheDispatcher) {
  SettingsHarness s;
  auto reply = s.h.call("update_setting", Json{{"value", "true"}});
  ASSERT_TRUE(reply);
  EXPECT_EQ(reply->value,
            "invalid args `key` for command `update_setting`: command update_setting missing "
            "required key key");
  reply = s.h.call("update_setting", Json{{"key", "closeToTray"}, {"value", true}});
  ASSERT_TRUE(reply);
  EXPECT_EQ(reply->value,
            "invalid args `value` for command `update_setting`: invalid type: boolean `true`, "
            "expected a string");
}

TEST(UpdateSettingTest, ChangesArrivingTogetherAreAnnouncedInTheOrderApplied) {
  SettingsHarness s;
  std::vector<std::future<shell::CommandReply>> calls;
  for (int minutes = 1; minutes <= 20; ++minutes) {
    // Twenty updates are started without waiting for one another.
    calls.push_back(
        std::move(*s.h.start_call("update_setting", Json{{"key", "raidGracePeriodMinutes"},
                                                         {"value", std::to_string(minutes)}})));
  }
  for (auto& call : calls)
    EXPECT_TRUE(call.get().ok);
  const auto events = s.h.shell->events();
  ASSERT_EQ(events.size(), 20u);
  // Each event carries its own change: the values announced are all different, and the
  // last one announced is the one held and saved.
  std::set<int> seen;
  // Twenty distinct values show that each event carries the settings as they were right after its
  // own change.
  for (const auto& event : events)
    seen.insert(Json::parse(event.payload)["raidGracePeriodMinutes"].get<int>());
  EXPECT_EQ(seen.size(), 20u);
  const auto last =
      Json::parse(events.back().payload)["raidGracePeriodMinutes"].get<std::uint32_t>();
  // The last announced value matches the held and the saved settings, so saving and announcing
  // follow the order the changes were applied.
  EXPECT_EQ(s.h.state->settings->lock()->settings.raid_grace_period_minutes, last);
  EXPECT_EQ(
      model::parse_settings(s.h.sandbox.read("quillmar-settings.json"))->raid_grace_period_minutes,
      last);
}

// Start with the session through the command, into the harness's sandboxed session.
struct AutostartHarness {
  AppHarness h;
  std::filesystem::path entry = h.sandbox / "config" / "autostart" / "Quillmar.desktop";

  // enabled is a Json so a test can also send a non-boolean, as the last check below does.
  shell::CommandReply set(Json enabled) {
    auto reply = h.call("set_autostart", Json{{"enabled", enabled}}, "settings");
    EXPECT_TRUE(reply);
    return reply.value_or(shell::CommandReply::failure("not found"));
  }
};

TEST(SetAutostartTest, AddsAndRemovesTheEntryWithoutTouchingTheSettings) {
  AutostartHarness a;
  LogCapture logs;
  const auto lib = std::string(support::targets::kLib);

  // Enabling twice succeeds both times, the second time over an existing entry.
  for (int i = 0; i < 2; ++i) {
    const auto reply = a.set(true);
    EXPECT_TRUE(reply.ok) << reply.value;
    EXPECT_EQ(reply.value, nullptr);
  }
  ASSERT_TRUE(std::filesystem::exists(a.entry));
  // The entry's Exec line holds the program path in double quotes.
  EXPECT_NE(a.h.sandbox.read("config/autostart/Quillmar.desktop")
                .find("\nExec=\"" + testing::kTestProgram.string() + "\"\n"),
            std::string::npos);
  EXPECT_TRUE(logs.contains(spdlog::level::info, lib, "Added Quillmar to Windows startup"));

  auto reply = a.set(false);
  EXPECT_TRUE(reply.ok);
  EXPECT_FALSE(std::filesystem::exists(a.entry));
  EXPECT_TRUE(logs.contains(spdlog::level::info, lib, "Removed Quillmar from Windows startup"));

  // Nothing to remove: still a success, and nothing logged.
  const auto logged = logs.records().size();
  // Removing an entry that is already gone still succeeds.
  reply = a.set(false);
  EXPECT_TRUE(reply.ok);
  EXPECT_EQ(logs.records().size(), logged);

  // Only the entry is touched: the settings stay at their defaults, no settings file appears and
  // no event is sent.
  EXPECT_EQ(a.h.state->settings->lock()->settings, model::AppSettings{});
  EXPECT_FALSE(std::filesystem::exists(a.h.sandbox / "quillmar-settings.json"));
  EXPECT_TRUE(a.h.shell->events().empty());
}

TEST(SetAutostartTest, FailuresAreAnsweredWithTheirText) {
  struct Case {
    const char* name;
    bool enabled;
    std::function<void(AutostartHarness&)> setup;
    std::string error;
  };
  // Each setup breaks one step: the program path, HOME (an empty environment), the autostart
  // folder (a file in its place), the path's encoding, or the entry itself (a folder in its place,
  // so removal fails). Every text names the stage that failed.
  const Case cases[] = {
      {"no program path", true,
       [](AutostartHarness& a) {
         a.h.services.autostart.exe_path = []() -> support::Result<std::filesystem::path> {
           return support::fail("No such file or directory (os error 2)");
         };
       },
       "Failed to get exe path: No such file or directory (os error 2)"},
      {"no home folder", true,
       [](AutostartHarness& a) { a.h.services.autostart.env = testing::env_of({}); },
       "Failed to add to startup: could not determine the home folder: HOME is not set"},
      {"autostart folder is a file", true,
       [](AutostartHarness& a) { a.h.sandbox.write("config/autostart", "x"); },
       "Failed to add to startup: Not a directory (os error 20)"},
      {"path not writable in an entry", true,
       [](AutostartHarness& a) {
         a.h.services.autostart =
             testing::sandbox_autostart(a.h.sandbox / "config", "/opt/\xff/quillmar");
       },
       "Failed to add to startup: the program's path is not valid UTF-8"},
      {"removal that fails", false,
       [](AutostartHarness& a) { a.h.sandbox.write("config/autostart/Quillmar.desktop/x", "x"); },
       "Failed to remove from startup: Is a directory (os error 21)"},
      {"removal without a home folder", false,
       [](AutostartHarness& a) { a.h.services.autostart.env = testing::env_of({}); },
       "Failed to remove from startup: could not determine the home folder: HOME is not set"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    AutostartHarness a;
    c.setup(a);
    LogCapture logs;
    const auto reply = a.set(c.enabled);
    EXPECT_FALSE(reply.ok);
    EXPECT_EQ(reply.value, c.error);
    // Failures are answered but never logged.
    EXPECT_TRUE(logs.records().empty()) << logs.dump();
  }

  AutostartHarness a;
  // A string for enabled is refused by the dispatcher's decoding before set_autostart runs.
  const auto reply = a.set("yes");
  EXPECT_EQ(reply.value,
            "invalid args `enabled` for command `set_autostart`: invalid type: string \"yes\", "
            "expected a boolean");
}

}  // namespace
}  // namespace quillmar::app
