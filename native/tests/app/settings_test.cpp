/*
 * Tests how application settings are written to, read back from and kept beside their JSON file,
 * and how start-up's settings task and later setting changes react to each kind of file they find.
 * The save tests compare the written bytes with reference files and parse those same bytes back
 * into a record. The init tests build an InitFixture, which gives a sandboxed app-data folder, a
 * recording shell and a stale autostart entry, and then run init_settings. They check which
 * settings are held, what the file holds, whether a `.invalid` copy was kept aside, what happened
 * to autostart and which log lines appeared. Later tests call update_setting after init to see
 * where changes go once the file was unreadable or the folder is missing.
 */
#include "model/settings.h"

#include <fstream>
#include <functional>
#include <future>

#include <sys/stat.h>

#include <gtest/gtest.h>

#include "app/settings_commands.h"
#include "app/settings_init.h"
#include "support/logging.h"
#include "testing/app_harness.h"
#include "testing/environment.h"
#include "testing/log_capture.h"
#include "testing/recording_shell.h"
#include "testing/sandbox.h"

namespace quillmar::app {
namespace {

using ::quillmar::testing::LogCapture;
using ::quillmar::testing::RecordingShell;
using ::quillmar::testing::Sandbox;
using spdlog::level::err;
using spdlog::level::info;
namespace targets = support::targets;

// Reads a reference file in binary mode so its bytes, line endings included, are compared exactly.
// If the file is missing, it returns an empty string after the failed expectation, so the byte
// comparison that follows fails as well.
std::string golden(std::string_view name) {
  std::ifstream in(std::filesystem::path(QUILLMAR_GOLDEN_DIR) / name, std::ios::binary);
  // EXPECT rather than ASSERT, because ASSERT_* can only be used in a function returning void.
  EXPECT_TRUE(in) << name;
  return std::string(std::istreambuf_iterator<char>(in), {});
}

// Starts from a default-constructed record and applies one change, so each case names only the
// fields that differ from the defaults.
model::AppSettings with(const std::function<void(model::AppSettings&)>& change) {
  model::AppSettings s;
  change(s);
  return s;
}

// Every field here differs from the default listed in the get_settings test (for example grace 30
// to 120, opacity 0.4 to 1.0, closeToTray true to false). A field that the writer or the parser
// dropped would therefore fail the round trip.
model::AppSettings guild_record() {
  return with([](model::AppSettings& s) {
    s.auto_upload_enabled = false;
    s.live_analysis_enabled = true;
    s.upload_privacy = model::UploadPrivacy::kGuild;
    s.shared_guild_ids = {"guild-eu-1", "guild-us-2"};
    s.raid_grace_period_minutes = 120;
    // Backslashes, embedded quotes and non-ASCII text in one value exercise JSON string escaping
    // and UTF-8 output together.
    s.wow_directory = "C:\\Games\\\"Wörld\" of Warcraft 魔兽";
    s.launch_at_startup = false;
    s.notifications_enabled = false;
    s.notify_on_run_complete = false;
    s.notify_on_upload_success = false;
    s.notify_on_upload_failure = true;
    s.overlay_opacity = 1.0;
    s.minimize_to_tray = true;
    s.close_to_tray = false;
  });
}

// Writer and parser are checked against the same bytes. The record must save to exactly the
// reference text, and that text must parse back to an equal record.
TEST(SettingsFileTest, WrittenByteForByteAndReadBack) {
  const std::pair<model::AppSettings, const char*> cases[] = {
      {model::AppSettings{}, "settings_defaults.json"},
      {guild_record(), "settings_guilds.json"},
  };
  for (const auto& [record, name] : cases) {
    SCOPED_TRACE(name);
    const std::string expected = golden(name);
    Sandbox box;
    LogCapture logs;
    // A manager given a record and a path writes to that path when save_settings is called.
    const model::SettingsManager manager{record, box / "quillmar-settings.json"};
    ASSERT_TRUE(manager.save_settings());
    EXPECT_EQ(box.read("quillmar-settings.json"), expected);
    // The success log line carries the full path in double quotes under the settings target.
    EXPECT_TRUE(
        logs.contains(info, std::string(targets::kSettings),
                      "Settings saved to \"" + (box / "quillmar-settings.json").string() + "\""));

    auto parsed = model::parse_settings(expected);
    ASSERT_TRUE(parsed) << parsed.error().message();
    EXPECT_EQ(*parsed, record);
  }
}

// Opacity is printed with the fewest digits that read back to the same double, and whole values
// keep a ".0". For 0.1 + 0.2 that takes all 17 digits.
TEST(SettingsFileTest, OpacityIsWrittenInItsShortestForm) {
  const std::pair<double, const char*> cases[] = {
      {0.1, "0.1"},
      {1.0, "1.0"},
      {5.0, "5.0"},
      {-2.0, "-2.0"},
      {0.30000000000000004, "0.30000000000000004"},
  };
  for (const auto& [opacity, text] : cases) {
    const auto written = support::json::write_pretty(
        to_json(with([&](model::AppSettings& s) { s.overlay_opacity = opacity; })));
    // The match includes the space after the colon and the trailing ",\n", so "1.0" written as
    // "1.00" or "1" would not match. overlayOpacity is never the last key, so the comma is always
    // present.
    EXPECT_NE(written.find(std::string("\"overlayOpacity\": ") + text + ",\n"), std::string::npos)
        << written;
  }
}

// A default-constructed manager has no path. Saving then succeeds without touching the disk or
// logging anything.
TEST(SettingsFileTest, WithoutAPathSavingWritesNothingAndSucceeds) {
  LogCapture logs;
  const model::SettingsManager manager;
  EXPECT_TRUE(manager.save_settings());
  EXPECT_TRUE(logs.records().empty());
}

// The 07777 mask keeps the permission, setuid, setgid and sticky bits and drops the file-type
// bits. The stat result is not checked, so a failed stat yields 0.
mode_t mode_of(const std::filesystem::path& path) {
  struct stat info {};
  ::stat(path.c_str(), &info);
  return info.st_mode & 07777;
}

// A link to the user's own copy that read as settings stays a link, and the copy keeps
// its mode.
TEST(SettingsFileTest, ALinkedSettingsFileStaysALink) {
  // The link's target holds "{}", which parses as the defaults, so the linked file counts as valid
  // settings.
  Sandbox box;
  const auto copy = box.write("dotfiles/quillmar-settings.json", "{}");
  ::chmod(copy.c_str(), 0600);
  std::filesystem::create_directories(box / "data");
  // The name in the data folder is a symlink into the user's dotfiles folder.
  std::filesystem::create_symlink(copy, box / "data" / "quillmar-settings.json");
  model::SettingsManager manager;
  // Loading goes through the link and records the link's path as the save path.
  ASSERT_TRUE(load_or_create(manager, box / "data"));
  manager.settings = guild_record();
  // The save must write through the link into its target rather than replace the link with a new
  // file.
  ASSERT_TRUE(manager.save_settings());
  EXPECT_TRUE(std::filesystem::is_symlink(box / "data" / "quillmar-settings.json"));
  EXPECT_EQ(box.read("dotfiles/quillmar-settings.json"), golden("settings_guilds.json"));
  // The target keeps the 0600 mode that was set before the save.
  EXPECT_EQ(mode_of(copy), 0600u);
  // Valid content is never moved aside, so no `.invalid` copy may appear.
  EXPECT_FALSE(std::filesystem::exists(box / "data" / "quillmar-settings.json.invalid"));
}

// Before init has read any file, get_settings answers with the default record. The expected text
// fixes the camelCase key names, their order, and null for an unset wowDirectory.
TEST(SettingsFileTest, GetSettingsAnswersTheDefaultsBeforeTheFileIsRead) {
  testing::AppHarness h;
  const auto reply = h.call("get_settings");
  ASSERT_TRUE(reply);
  ASSERT_TRUE(reply->ok);
  EXPECT_EQ(support::json::write(reply->value),
            R"({"autoUploadEnabled":true,"liveAnalysisEnabled":false,"uploadPrivacy":"private",)"
            R"("sharedGuildIds":[],"raidGracePeriodMinutes":30,"wowDirectory":null,)"
            R"("launchAtStartup":true,"notificationsEnabled":true,"notifyOnRunComplete":true,)"
            R"("notifyOnUploadSuccess":true,"notifyOnUploadFailure":false,"overlayOpacity":0.4,)"
            R"("minimizeToTray":false,"closeToTray":true})");
}

// Start-up's settings task against a sandboxed app-data folder and session. A stale
// autostart entry shows whether start with the session was applied.
struct InitFixture {
  // Every path the fixture uses lies inside this sandbox.
  Sandbox box;
  // Recording shell that supplies the app-data folder and records calls and emitted events.
  std::shared_ptr<RecordingShell> shell = std::make_shared<RecordingShell>();
  // Shared, lock-guarded manager that init_settings fills. Tests read it through lock().
  support::Shared<model::SettingsManager> settings =
      support::make_shared_guarded<model::SettingsManager>();
  // Autostart rooted under the sandbox's config folder, so no real session entry is touched.
  platform::Autostart autostart = testing::sandbox_autostart(box / "config");
  const std::filesystem::path data = box / "data" / "com.quillmar.desktop";
  const std::filesystem::path file = data / "quillmar-settings.json";
  // Entry file whose content or absence shows what init did to start with the session.
  const std::filesystem::path entry = box / "config" / "autostart" / "Quillmar.desktop";

  // The stale entry is seeded before each run. A change of content means autostart was applied as
  // true, and removal means it was applied as false.
  InitFixture() {
    shell->set_app_data_dir(data);
    box.write("config/autostart/Quillmar.desktop", "stale");
  }
  // Runs start-up's settings task once against this fixture's shell, manager and autostart.
  void init() { init_settings(*shell, settings, autostart); }
  std::string file_text() const {
    return box.read("data/com.quillmar.desktop/quillmar-settings.json");
  }
  // nullopt when the entry was removed, which the kRemoved case relies on.
  std::optional<std::string> entry_text() const {
    if (!std::filesystem::exists(entry))
      return std::nullopt;
    return box.read("config/autostart/Quillmar.desktop");
  }
};

// Each case seeds the settings file (or leaves it absent), runs init, and checks the held record,
// the file's content, the `.invalid` copy, autostart and the log.
TEST(InitSettingsTest, FileContentsDecideWhatIsHeldWrittenAndApplied) {
  enum class Autostart { kAdded, kRemoved, kUntouched };
  enum class File { kDefaults, kUnchanged };
  struct Case {
    const char* name;
    std::optional<std::string> content;  // nullopt: no file
    model::AppSettings held;
    File file;
    Autostart autostart;
    std::string log;  // at information level unless it starts "Failed to initialize"
  };
  // "{path}" is replaced later by the quoted path of the fixture's file.
  const std::string loaded = "Loaded settings from {path}";
  const auto invalid = [](const std::string& why) {
    return "Failed to parse settings (" + why + "), using defaults";
  };
  // Missing keys take their defaults and unknown keys are ignored, and in both cases the file is
  // left as it is. The grace period has no range check beyond u32, and an empty wowDirectory stays
  // distinct from null. Any content that fails to parse (wrong type, unknown variant, duplicate
  // key, trailing text, more than 128 levels of nesting, a leading byte-order mark) is replaced by
  // the defaults. Since launchAtStartup then defaults to true, autostart is added. Bytes that are
  // not UTF-8 instead make init fail: the file and autostart stay untouched.
  const Case cases[] = {
      {"missing",
       std::nullopt,
       {},
       File::kDefaults,
       Autostart::kAdded,
       "No settings file found, creating with defaults"},
      {"empty object", "{}", {}, File::kUnchanged, Autostart::kAdded, loaded},
      {"unknown key", R"({"closeToTray": false, "themeColour": "teal"})",
       with([](auto& s) { s.close_to_tray = false; }), File::kUnchanged, Autostart::kAdded, loaded},
      {"grace 500", R"({"raidGracePeriodMinutes": 500})",
       with([](auto& s) { s.raid_grace_period_minutes = 500; }), File::kUnchanged,
       Autostart::kAdded, loaded},
      {"empty folder text", R"({"wowDirectory": ""})", with([](auto& s) { s.wow_directory = ""; }),
       File::kUnchanged, Autostart::kAdded, loaded},
      {"no start with the session", R"({"launchAtStartup": false, "wowDirectory": null})",
       with([](auto& s) { s.launch_at_startup = false; }), File::kUnchanged, Autostart::kRemoved,
       loaded},
      {"unlisted",
       R"({"uploadPrivacy": "unlisted", "autoUploadEnabled": false})",
       {},
       File::kDefaults,
       Autostart::kAdded,
       invalid("uploadPrivacy: unknown variant `unlisted`, expected one of `private`, `public`, "
               "`guild`")},
      {"Guild",
       R"({"uploadPrivacy": "Guild"})",
       {},
       File::kDefaults,
       Autostart::kAdded,
       invalid("uploadPrivacy: unknown variant `Guild`, expected one of `private`, `public`, "
               "`guild`")},
      {"grace 30.0",
       R"({"raidGracePeriodMinutes": 30.0})",
       {},
       File::kDefaults,
       Autostart::kAdded,
       invalid("raidGracePeriodMinutes: invalid type: floating point `30.0`, expected u32")},
      {"grace -1",
       R"({"raidGracePeriodMinutes": -1})",
       {},
       File::kDefaults,
       Autostart::kAdded,
       invalid("raidGracePeriodMinutes: invalid value: integer `-1`, expected u32")},
      {"grace 2^32",
       R"({"raidGracePeriodMinutes": 4294967296})",
       {},
       File::kDefaults,
       Autostart::kAdded,
       invalid("raidGracePeriodMinutes: invalid value: integer `4294967296`, expected u32")},
      {"wrong type",
       R"({"closeToTray": "yes"})",
       {},
       File::kDefaults,
       Autostart::kAdded,
       invalid("closeToTray: invalid type: string \"yes\", expected a boolean")},
      {"guild id not a text",
       R"({"sharedGuildIds": ["g1", 2]})",
       {},
       File::kDefaults,
       Autostart::kAdded,
       invalid("sharedGuildIds: invalid type: integer `2`, expected a string")},
      {"not an object",
       "[]",
       {},
       File::kDefaults,
       Autostart::kAdded,
       invalid("invalid type: sequence, expected struct AppSettings")},
      {"duplicate key",
       R"({"launchAtStartup": false, "launchAtStartup": false})",
       {},
       File::kDefaults,
       Autostart::kAdded,
       invalid("duplicate field `launchAtStartup`")},
      {"trailing text",
       R"({"closeToTray": false} x)",
       {},
       File::kDefaults,
       Autostart::kAdded,
       invalid("parse error at line 1, column 24: syntax error while parsing value - invalid "
               "literal; last read: '\"closeToTray\": false} x'; expected end of input")},
      {"nested too deep",
       R"({"x":)" + std::string(100000, '[') + std::string(100000, ']') + "}",
       {},
       File::kDefaults,
       Autostart::kAdded,
       invalid("nesting deeper than 128 levels")},
      {"byte-order mark",
       "\xEF\xBB\xBF{}",
       {},
       File::kDefaults,
       Autostart::kAdded,
       invalid("parse error at line 1, column 1: a byte-order mark is not JSON")},
      {"invalid UTF-8",
       "{\"wowDirectory\": \"C:\\\\W\xF6rld\"}",
       {},
       File::kUnchanged,
       Autostart::kUntouched,
       "Failed to initialize settings: stream did not contain valid UTF-8"},
  };
  // A fresh fixture per case, so no file, entry or log line leaks from one case into the next.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    InitFixture f;
    if (c.content)
      f.box.write("data/com.quillmar.desktop/quillmar-settings.json", *c.content);
    LogCapture logs;
    f.init();

    // The held record is the defaults for every failing case, including the init failure.
    EXPECT_EQ(f.settings->lock()->settings, c.held);
    // The path is recorded even when init fails on the file's bytes, so later changes are saved
    // there.
    EXPECT_EQ(f.settings->lock()->path, f.file);
    // Either the reference defaults were written, or the file keeps exactly the seeded content; an
    // absent file reads as "".
    EXPECT_EQ(f.file_text(), c.file == File::kDefaults ? golden("settings_defaults.json")
                                                       : c.content.value_or(""));
    // A file that could not be read as settings is kept aside before the defaults
    // replace it; nothing else is.
    const auto aside = f.file.string() + ".invalid";
    // Only content that existed and was replaced by defaults is copied aside, with a warning
    // naming the copy.
    if (c.content && c.file == File::kDefaults) {
      EXPECT_EQ(f.box.read("data/com.quillmar.desktop/quillmar-settings.json.invalid"), *c.content);
      EXPECT_TRUE(logs.contains(
          spdlog::level::warn, std::string(targets::kSettings),
          "The settings file could not be read as settings; kept as \"" + aside + "\""))
          << logs.dump();
    } else {
      // A missing file, a valid file and one that failed to read as UTF-8 all leave no `.invalid`
      // copy.
      EXPECT_FALSE(std::filesystem::exists(aside));
    }
    // Every case also expects a log line under the lib target that matches what happened to
    // autostart.
    switch (c.autostart) {
      case Autostart::kAdded:
        // value_or("stale") makes a missing entry count as not added.
        EXPECT_NE(f.entry_text().value_or("stale"), "stale");
        EXPECT_TRUE(
            logs.contains(info, std::string(targets::kLib), "Autostart setting applied: true"));
        break;
      case Autostart::kRemoved:
        EXPECT_FALSE(f.entry_text());
        EXPECT_TRUE(
            logs.contains(info, std::string(targets::kLib), "Autostart setting applied: false"));
        break;
      case Autostart::kUntouched:
        EXPECT_EQ(f.entry_text(), "stale");
        EXPECT_FALSE(logs.any_contains("Autostart setting applied"));
        break;
    }

    // 6 is the length of "{path}", so the placeholder is replaced by the path in double quotes.
    std::string log = c.log;
    if (const auto at = log.find("{path}"); at != std::string::npos)
      log.replace(at, 6, "\"" + f.file.string() + "\"");
    // An init failure is logged at error level under the lib target, and the success line must
    // then be absent.
    if (log.starts_with("Failed to initialize")) {
      EXPECT_TRUE(logs.contains(err, std::string(targets::kLib), log)) << logs.dump();
      EXPECT_FALSE(logs.any_contains("Settings initialized successfully"));
    } else {
      EXPECT_TRUE(logs.contains(info, std::string(targets::kSettings), log)) << logs.dump();
      EXPECT_TRUE(
          logs.contains(info, std::string(targets::kLib), "Settings initialized successfully"));
    }
  }
}

// What is not a regular file of a settings file's size is not read (a FIFO without a
// writer would block the start for ever): an error that keeps the defaults, and the
// next change keeps it aside before it writes the file. A folder stays where it is.
TEST(InitSettingsTest, AnUnreadableFileIsAnErrorAndTheNextChangeKeepsItAside) {
  // Each case turns the settings path into something that is not a readable regular file.
  struct Case {
    const char* name;
    std::function<void(InitFixture&)> prepare;
    std::string error;  // after the quoted path
    // Whether the next change moves the unreadable file to `.invalid` before writing a new one.
    bool kept_aside;
  };
  // A folder cannot be moved aside, so the change fails. A FIFO, a link to a FIFO, a file over
  // 1048576 bytes and bytes that are not UTF-8 are all moved aside. The link case shows that the
  // file type is judged through the link.
  const Case cases[] = {
      {"a folder", [](InitFixture& f) { std::filesystem::create_directories(f.file / "inside"); },
       " is not a regular file", false},
      {"a FIFO",
       [](InitFixture& f) {
         std::filesystem::create_directories(f.data);
         // A FIFO with no writer would block an open for reading.
         ASSERT_EQ(::mkfifo(f.file.c_str(), 0600), 0);
       },
       " is not a regular file", true},
      {"a link to a FIFO",
       [](InitFixture& f) {
         std::filesystem::create_directories(f.data);
         ASSERT_EQ(::mkfifo((f.box / "fifo").c_str(), 0600), 0);
         // The settings name is a symlink to a FIFO elsewhere in the sandbox.
         std::filesystem::create_symlink(f.box / "fifo", f.file);
       },
       " is not a regular file", true},
      {"too large",
       [](InitFixture& f) {
         // 1 << 20 characters plus the JSON around them come to just over 1048576 bytes.
         f.box.write("data/com.quillmar.desktop/quillmar-settings.json",
                     R"({"wowDirectory": ")" + std::string(1 << 20, 'w') + "\"}");
       },
       " is larger than 1048576 bytes", true},
      {"not UTF-8",
       [](InitFixture& f) {
         f.box.write("data/com.quillmar.desktop/quillmar-settings.json",
                     "{\"closeToTray\": \"\xFF\"}");
       },
       "stream did not contain valid UTF-8", true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    InitFixture f;
    c.prepare(f);
    LogCapture logs;
    // Init runs on another thread so that a blocking read shows up as the 10-second timeout rather
    // than a hang.
    auto init = std::async(std::launch::async, [&] { f.init(); });
    if (init.wait_for(std::chrono::seconds(10)) != std::future_status::ready) {
      // Let the blocked read end before failing.
      std::ofstream(f.file) << "{}";
      init.wait();
      FAIL() << "reading the settings file blocked";
    }
    const std::string quoted = support::log_quoted(f.file.string());
    // Errors given with a leading space follow the quoted path; the UTF-8 error stands on its own.
    const std::string error = c.error.starts_with(" ") ? quoted + c.error : c.error;
    EXPECT_TRUE(
        logs.contains(err, std::string(targets::kLib), "Failed to initialize settings: " + error))
        << logs.dump();
    // Failing to read keeps the defaults in memory, and autostart is left as it was.
    EXPECT_EQ(f.settings->lock()->settings, model::AppSettings{});
    EXPECT_EQ(f.entry_text(), "stale");

    // The new value is JSON text, here the literal true.
    const auto result = update_setting(*f.shell, f.settings, "minimizeToTray", "true");
    // A folder stays in place, so the change fails and nothing is written.
    if (!c.kept_aside) {
      EXPECT_FALSE(result);
      EXPECT_TRUE(std::filesystem::is_directory(f.file));
      continue;
    }
    // The file is rewritten as the defaults plus the one change, after the old one is moved aside.
    ASSERT_TRUE(result);
    auto reread = model::parse_settings(f.file_text());
    ASSERT_TRUE(reread) << reread.error().message();
    EXPECT_EQ(*reread, with([](auto& s) { s.minimize_to_tray = true; }));
    // symlink_status does not follow links, so a `.invalid` that is itself a link to a FIFO, or a
    // FIFO, counts as present.
    EXPECT_TRUE(
        std::filesystem::exists(std::filesystem::symlink_status(f.file.string() + ".invalid")));
  }
}

// A typo must not cost the user their choices: the file is kept aside (replacing an
// older one) before the defaults are written.
TEST(InitSettingsTest, AnInvalidFileReplacesAnOlderOneKeptAside) {
  InitFixture f;
  // The trailing comma makes this invalid JSON, although every value in it is a valid setting.
  const std::string typo =
      R"({"wowDirectory": "/games/wow", "uploadPrivacy": "guild", "launchAtStartup": false,})";
  // An earlier `.invalid` copy that the new one must overwrite.
  f.box.write("data/com.quillmar.desktop/quillmar-settings.json.invalid", "older");
  f.box.write("data/com.quillmar.desktop/quillmar-settings.json", typo);
  f.init();
  EXPECT_EQ(f.box.read("data/com.quillmar.desktop/quillmar-settings.json.invalid"), typo);
  EXPECT_EQ(f.file_text(), golden("settings_defaults.json"));
}

// A link whose target is not the program's settings (a stand-in for a system file) is
// moved aside as it is: the target keeps its content and mode, and a new file of the
// program's own takes the name. A link to nothing goes the same way.
TEST(InitSettingsTest, ALinkToSomethingElseIsKeptAsideAndItsTargetLeftAlone) {
  // Runs once with an existing target file and once with a link that points at nothing.
  for (const bool dangling : {false, true}) {
    SCOPED_TRACE(dangling ? "dangling" : "system file");
    InitFixture f;
    const auto target = f.box / "etc" / "passwd";
    if (!dangling) {
      f.box.write("etc/passwd", "root:x:0:0:root:/root:/bin/bash\n");
      ::chmod(target.c_str(), 0640);
    }
    std::filesystem::create_directories(f.data);
    // The settings name is a symlink to a file the program did not write.
    std::filesystem::create_symlink(target, f.file);
    f.init();

    // After init the name is a regular file holding the defaults, not the link.
    EXPECT_FALSE(std::filesystem::is_symlink(f.file));
    EXPECT_EQ(f.file_text(), golden("settings_defaults.json"));
    // The link itself was renamed to `.invalid`, and it still points at the same target.
    EXPECT_EQ(std::filesystem::read_symlink(f.file.string() + ".invalid"), target);
    if (!dangling) {
      // Writing the defaults did not go through the link: the target keeps its content and its
      // 0640 mode.
      EXPECT_EQ(f.box.read("etc/passwd"), "root:x:0:0:root:/root:/bin/bash\n");
      EXPECT_EQ(mode_of(target), 0640u);
    } else {
      // No file is created at a dangling link's target.
      EXPECT_FALSE(std::filesystem::exists(target));
    }
  }
}

// The user's own settings file keeps the mode they gave it.
TEST(InitSettingsTest, ChangesKeepTheModeOfTheUsersFile) {
  InitFixture f;
  f.box.write("data/com.quillmar.desktop/quillmar-settings.json", R"({"closeToTray": false})");
  ::chmod(f.file.c_str(), 0600);
  // The file reads as valid settings, so init leaves it in place with its 0600 mode.
  f.init();
  ASSERT_TRUE(update_setting(*f.shell, f.settings, "minimizeToTray", "true"));
  EXPECT_EQ(mode_of(f.file), 0600u);
  // A change to a valid file rewrites it in place without moving anything aside.
  EXPECT_FALSE(std::filesystem::exists(f.file.string() + ".invalid"));
}

TEST(InitSettingsTest, WithoutItsFolderChangesStayInMemory) {
  struct Case {
    const char* name;
    std::function<void(InitFixture&)> break_folder;
    std::string error;
  };
  const Case cases[] = {
      {"no app-data folder",
       [](InitFixture& f) { f.shell->set_app_data_dir(support::fail("no home here")); },
       "Failed to initialize settings: Failed to get app data dir"},
      {"folder cannot be created", [](InitFixture& f) { f.box.write("data", "a file"); },
       "Failed to initialize settings: Not a directory (os error 20)"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    InitFixture f;
    c.break_folder(f);
    LogCapture logs;
    f.init();
    EXPECT_TRUE(logs.contains(err, std::string(targets::kLib), c.error)) << logs.dump();
    // Without a folder no path is recorded, so later saves write nothing.
    EXPECT_FALSE(f.settings->lock()->path);
    EXPECT_EQ(f.entry_text(), "stale");

    // A change is still taken and announced, but written nowhere.
    ASSERT_TRUE(update_setting(*f.shell, f.settings, "closeToTray", "false"));
    EXPECT_FALSE(f.settings->lock()->settings.close_to_tray);
    // Exactly one event is emitted by the change.
    EXPECT_EQ(f.shell->events().size(), 1u);
    // With no path recorded, nothing reaches the disk.
    EXPECT_FALSE(std::filesystem::exists(f.file));
  }
}

TEST(InitSettingsTest, AFailureToApplyStartWithTheSessionIsLoggedAfterTheLoad) {
  InitFixture f;
  // The executable path lookup fails, so autostart cannot be written.
  f.autostart.exe_path = []() -> support::Result<std::filesystem::path> {
    return support::fail("No such file or directory (os error 2)");
  };
  LogCapture logs;
  f.init();
  // The settings file is still created with the defaults despite the autostart failure.
  EXPECT_EQ(f.file_text(), golden("settings_defaults.json"));
  EXPECT_TRUE(logs.contains(info, std::string(targets::kLib), "Settings initialized successfully"));
  // The autostart failure is logged at error level alongside the success line of the load, and
  // does not undo it.
  EXPECT_TRUE(logs.contains(err, std::string(targets::kLib),
                            "Failed to apply autostart setting: Failed to get exe path: No such "
                            "file or directory (os error 2)"));
}

}  // namespace
}  // namespace quillmar::app
