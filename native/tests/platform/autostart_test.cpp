/*
 * Tests the autostart helpers: where the entry goes under XDG_CONFIG_HOME or HOME, the path of the
 * running program, the entry text built for a program, and writing and removing the entry. The
 * central test puts a small shell script at awkward paths, builds and writes an entry for it,
 * checks with GLib's key-file reader that it is an Application, then starts it through
 * GDesktopAppInfo and compares the path the script reports as $0. mode_of and launch are helpers
 * for these tests, and each case works inside its own Sandbox.
 */
#include "platform/autostart.h"

#include <fstream>

#include <gio/gdesktopappinfo.h>
#include <glib.h>
#include <sys/stat.h>

#include <gtest/gtest.h>

#include "testing/environment.h"
#include "testing/sandbox.h"
#include "testing/wait_for.h"

namespace quillmar::platform {
namespace {

using ::quillmar::testing::env_of;
using ::quillmar::testing::Sandbox;

// Keeps the special bits too (07777), so a check against 0700 also fails on stray setuid, setgid
// or sticky bits. A failed stat is recorded as a test failure and yields 0, because `st` starts
// zeroed.
mode_t mode_of(const std::filesystem::path& path) {
  struct stat st {};
  EXPECT_EQ(::stat(path.c_str(), &st), 0) << path;
  return st.st_mode & 07777;
}

TEST(AutostartTest, EntryLivesInTheUsersConfigFolder) {
  struct Case {
    std::map<std::string, std::string> env;
    std::optional<std::string> expected;
  };
  // A relative XDG_CONFIG_HOME is ignored in favour of HOME/.config; with neither variable set
  // there is no path, only an error.
  const Case cases[] = {
      {{{"XDG_CONFIG_HOME", "/cfg"}, {"HOME", "/home/u"}}, "/cfg/autostart/Quillmar.desktop"},
      {{{"HOME", "/home/u"}}, "/home/u/.config/autostart/Quillmar.desktop"},
      {{{"XDG_CONFIG_HOME", "relative"}, {"HOME", "/home/u"}},
       "/home/u/.config/autostart/Quillmar.desktop"},
      {{}, std::nullopt},
  };
  for (const auto& c : cases) {
    auto path = autostart_entry_path(env_of(c.env));
    if (c.expected) {
      ASSERT_TRUE(path) << path.error().message();
      EXPECT_EQ(path->string(), *c.expected);
    } else {
      ASSERT_FALSE(path);
      EXPECT_EQ(path.error().message(), "could not determine the home folder: HOME is not set");
    }
  }
}

TEST(AutostartTest, ExePathIsThisProgram) {
  auto path = current_exe_path();
  ASSERT_TRUE(path) << path.error().message();
  EXPECT_EQ(*path, std::filesystem::canonical("/proc/self/exe"));
}

// Loads the entry with GLib's own desktop-entry reader and starts it as a session would;
// the started program writes the path it was started as, then "|", to `marker`.
std::optional<std::string> launch(const std::filesystem::path& entry,
                                  const std::filesystem::path& marker) {
  // A null result means GLib refused to load the entry, for example because it cannot find the
  // program; that case returns nullopt rather than a message.
  GDesktopAppInfo* info = g_desktop_app_info_new_from_filename(entry.c_str());
  if (info == nullptr)
    return std::nullopt;
  GError* error = nullptr;
  const gboolean launched = g_app_info_launch(G_APP_INFO(info), nullptr, nullptr, &error);
  g_object_unref(info);
  if (!launched) {
    // GLib sets `error` whenever the launch returns false; the message is copied before the error
    // is freed.
    std::string message = error->message;
    g_error_free(error);
    return "launch failed: " + message;
  }
  // Failures come back as text, so the EXPECT_EQ in the caller shows what went wrong next to the
  // expected path.
  if (!::quillmar::testing::wait_for([&] { return std::filesystem::exists(marker); }))
    return "the program did not start";
  // The program writes the marker in one printf; wait until it is complete.
  std::string content;
  ::quillmar::testing::wait_for([&] {
    std::ifstream in(marker, std::ios::binary);
    content.assign(std::istreambuf_iterator<char>(in), {});
    return !content.empty() && content.back() == '|';
  });
  // Drops the trailing '|', leaving exactly the $0 the script was started as.
  content.pop_back();
  return content;
}

TEST(AutostartTest, EntryStartsTheProgramWhateverItsPath) {
  const char* names[] = {
      "quillmar",
      "with space/Quillmar Desktop",
      "quote\"d/it's",
      "dollar$HOME/${PATH}",
      "percent%f/100%%u",
      "back\\slash/\\n\\\\",
      "back`tick`/semi;colon&amp|pipe<>",
      "tab\there/new\nline\rreturn",
      "ünïcødé/魔兽",
      "#hash/~tilde*?[glob]",
  };
  for (const char* name : names) {
    SCOPED_TRACE(name);
    Sandbox box;
    const auto marker = box / "marker";
    const auto program = box / "programs" / name;
    std::filesystem::create_directories(program.parent_path());
    {
      std::ofstream script(program, std::ios::binary);
      // $0 is the path the shell was started with, so the marker shows how the entry named the
      // program.
      script << "#!/bin/sh\nprintf '%s|' \"$0\" > '" << marker.string() << "'\n";
    }
    std::filesystem::permissions(program, std::filesystem::perms::owner_all);
    if (std::string_view(name).find('%') != std::string_view::npos) {
      // GLib looks for the program before it turns "%%" back into "%", so it refuses an
      // entry whose program is missing under the escaped name. A decoy there lets it
      // load; the launch must still start the real program.
      auto escaped = program.string();
      // Doubles each '%'. For example, "percent%f/100%%u" becomes "percent%%f/100%%%%u"; resuming
      // the search at at + 2 skips the pair just made.
      for (auto at = escaped.find('%'); at != std::string::npos; at = escaped.find('%', at + 2))
        escaped.insert(at, "%");
      std::filesystem::create_directories(std::filesystem::path(escaped).parent_path());
      std::ofstream decoy(escaped, std::ios::binary);
      decoy << "#!/bin/sh\nprintf 'decoy|' > '" << marker.string() << "'\n";
      decoy.close();
      std::filesystem::permissions(escaped, std::filesystem::perms::owner_all);
    }

    // The entry is built from the real program's path; only GLib's lookup can see the decoy.
    auto text = autostart_entry_text(program);
    ASSERT_TRUE(text) << text.error().message();
    const auto entry = box / "config" / "autostart" / "Quillmar.desktop";
    ASSERT_TRUE(write_autostart_entry(entry, *text));

    GKeyFile* keys = g_key_file_new();
    ASSERT_TRUE(g_key_file_load_from_file(keys, entry.c_str(), G_KEY_FILE_NONE, nullptr));
    gchar* type = g_key_file_get_string(keys, "Desktop Entry", "Type", nullptr);
    ASSERT_NE(type, nullptr);
    EXPECT_STREQ(type, "Application");
    g_free(type);
    g_key_file_free(keys);

    // The decoy writes "decoy", so matching the real path proves the real program was the one
    // started.
    EXPECT_EQ(launch(entry, marker), program.string());
  }
}

TEST(AutostartTest, PathsADesktopEntryCannotHoldAreRefused) {
  const std::pair<const char*, const char*> cases[] = {
      {"/opt/bad\xff/quillmar", "the program's path is not valid UTF-8"},
      {"/opt/bell\a/quillmar", "the program's path holds a control character"},
      {"/opt/del\x7f/quillmar", "the program's path holds a control character"},
  };
  for (const auto& [path, message] : cases) {
    auto text = autostart_entry_text(path);
    ASSERT_FALSE(text) << path;
    EXPECT_EQ(text.error().message(), message);
  }
}

TEST(AutostartTest, WritingCreatesPrivateFoldersAndReplacesTheEntry) {
  Sandbox box;
  std::filesystem::create_directories(box / "home");
  std::filesystem::permissions(box / "home", std::filesystem::perms(0755));
  const auto entry = box / "home" / ".config" / "autostart" / "Quillmar.desktop";

  ASSERT_TRUE(write_autostart_entry(entry, "first"));
  // Folders that already exist keep their mode, while the ones created on the way get 0700 and the
  // entry itself gets 0644.
  EXPECT_EQ(mode_of(box / "home"), 0755u);  // existing folders are left alone
  EXPECT_EQ(mode_of(box / "home" / ".config"), 0700u);
  EXPECT_EQ(mode_of(entry.parent_path()), 0700u);
  EXPECT_EQ(mode_of(entry), 0644u);

  // A second write replaces the first entry in place.
  ASSERT_TRUE(write_autostart_entry(entry, "second"));
  EXPECT_EQ(box.read("home/.config/autostart/Quillmar.desktop"), "second");
  // Nothing but the entry is left in the folder (no temporary files).
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(entry.parent_path()), {}), 1);

  // A file where the folder should be.
  box.write("blocked/.config", "not a folder");
  auto blocked =
      write_autostart_entry(box / "blocked" / ".config" / "autostart" / "Q.desktop", "entry");
  ASSERT_FALSE(blocked);
  // Errors are given as the system message followed by "(os error N)"; 20 is ENOTDIR here.
  EXPECT_EQ(blocked.error().message(), "Not a directory (os error 20)");
}

TEST(AutostartTest, RemovalTellsWhetherAnEntryWasThere) {
  Sandbox box;
  const auto entry = box.write("autostart/Quillmar.desktop", "entry");
  auto removed = remove_autostart_entry(entry);
  ASSERT_TRUE(removed);
  EXPECT_TRUE(*removed);
  EXPECT_FALSE(std::filesystem::exists(entry));

  removed = remove_autostart_entry(entry);
  ASSERT_TRUE(removed);
  EXPECT_FALSE(*removed);

  // The autostart "folder" is a file: no entry can be there either.
  box.write("plain", "x");
  // ENOTDIR counts as "no entry was there" and yields false, not an error.
  removed = remove_autostart_entry(box / "plain" / "Quillmar.desktop");
  ASSERT_TRUE(removed);
  EXPECT_FALSE(*removed);

  // Any other reason is a failure.
  box.write("folder/Quillmar.desktop/inside", "x");
  // A folder at the entry's path gives EISDIR, which is reported as a failure.
  removed = remove_autostart_entry(box / "folder" / "Quillmar.desktop");
  ASSERT_FALSE(removed);
  EXPECT_EQ(removed.error().message(), "Is a directory (os error 21)");
}

}  // namespace
}  // namespace quillmar::platform
