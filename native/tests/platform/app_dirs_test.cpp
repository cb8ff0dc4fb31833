#include "platform/app_dirs.h"

#include <map>

#include <sys/stat.h>

#include <gtest/gtest.h>

#include "platform/private_temp_dir.h"
#include "platform/spawn_detached.h"
#include "testing/environment.h"
#include "testing/sandbox.h"
#include "testing/wait_for.h"

namespace quillmar::platform {
namespace {

using ::quillmar::testing::env_of;

TEST(AppDataDirTest, FollowsTheXdgRules) {
  struct Case {
    std::map<std::string, std::string> env;
    std::optional<std::string> expected;
  };
  const Case cases[] = {
      {{{"XDG_DATA_HOME", "/data"}, {"HOME", "/home/u"}}, "/data/com.quillmar.desktop"},
      {{{"HOME", "/home/u"}}, "/home/u/.local/share/com.quillmar.desktop"},
      {{{"XDG_DATA_HOME", ""}, {"HOME", "/home/u"}}, "/home/u/.local/share/com.quillmar.desktop"},
      // A relative value is ignored.
      {{{"XDG_DATA_HOME", "rel/data"}, {"HOME", "/home/u"}},
       "/home/u/.local/share/com.quillmar.desktop"},
      {{}, std::nullopt},
      {{{"HOME", "relative"}}, std::nullopt},
  };
  for (const auto& c : cases) {
    auto dir = app_data_dir(env_of(c.env));
    if (c.expected) {
      ASSERT_TRUE(dir) << dir.error().message();
      EXPECT_EQ(dir->string(), *c.expected);
    } else {
      EXPECT_FALSE(dir);
    }
  }
}

TEST(PrivateTempDirTest, MadeOnceUnderTmpdirWithOwnerOnlyAccess) {
  testing::Sandbox box;
  PrivateTempDir temp(env_of({{"TMPDIR", box.path().string()}}));
  auto first = temp.get();
  ASSERT_TRUE(first) << first.error().message();
  EXPECT_EQ(first->parent_path(), box.path());
  struct stat st {};
  ASSERT_EQ(::stat(first->c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0700u);
  EXPECT_EQ(*temp.get(), *first);

  PrivateTempDir broken(env_of({{"TMPDIR", (box / "missing").string()}}));
  EXPECT_FALSE(broken.get());
}

// At a clean exit the folder goes with everything in it, except what an update's
// installer runs from; a later use makes a new folder.
TEST(PrivateTempDirTest, RemoveLeavesOnlyWhatIsKept) {
  testing::Sandbox box;
  PrivateTempDir temp(env_of({{"TMPDIR", box.path().string()}}));
  auto first = temp.get();
  ASSERT_TRUE(first);
  std::filesystem::create_directories(*first / "buffers" / "inner");
  std::filesystem::create_symlink(box.path(), *first / "link");
  temp.remove();
  EXPECT_FALSE(std::filesystem::exists(*first));
  EXPECT_TRUE(std::filesystem::exists(box.path()));  // links are not followed

  auto second = temp.get();
  ASSERT_TRUE(second);
  EXPECT_NE(*second, *first);
  std::filesystem::create_directories(*second / "update-1");
  std::filesystem::create_directories(*second / "buffers");
  temp.keep(*second / "update-1" / "quillmar-update-installer");
  temp.remove();
  EXPECT_TRUE(std::filesystem::exists(*second / "update-1"));
  EXPECT_FALSE(std::filesystem::exists(*second / "buffers"));
}

// The folder of a run that ended without its clean-up (a killed process drops its
// lock) goes with all it holds, its links removed and never followed. What only looks
// like one stays: another name, not a folder, a link, a mode other than 0700.
TEST(PrivateTempDirTest, LeftoversGoWithoutFollowingLinksAndLookAlikesStay) {
  testing::Sandbox box;
  const auto env = env_of({{"TMPDIR", box.path().string()}});
  const auto outside = box.write("outside/keep.txt", "the user's");
  std::filesystem::path killed;
  {
    PrivateTempDir earlier(env);
    killed = earlier.get().value();
    std::filesystem::create_directories(killed / "update-1" / "inner");
    box.write(std::filesystem::relative(killed / "update-1" / "inner" / "x", box.path()).string(),
              "x");
    std::filesystem::create_symlink(outside.parent_path(), killed / "folder-link");
    std::filesystem::create_symlink(outside, killed / "file-link");
  }
  PrivateTempDir living(env);
  const auto living_folder = living.get().value();

  box.write("quillmar-AbC123", "a file");
  std::filesystem::create_directory(box / "target");
  std::filesystem::permissions(box / "target", std::filesystem::perms::owner_all);
  std::filesystem::create_directory_symlink(box / "target", box / "quillmar-Link12");
  for (const auto* name :
       {"quillmar-abcdefg", "quillmar-Open12", "quillmar-ab_123", "other-XYZ123"}) {
    std::filesystem::create_directory(box / name);
    std::filesystem::permissions(box / name, std::filesystem::perms::owner_all);
  }
  std::filesystem::permissions(
      box / "quillmar-Open12",
      std::filesystem::perms::group_read | std::filesystem::perms::group_exec,
      std::filesystem::perm_options::add);

  PrivateTempDir next_start(env);
  EXPECT_EQ(next_start.remove_leftovers(), std::vector<std::filesystem::path>{killed});
  EXPECT_FALSE(std::filesystem::exists(killed));
  EXPECT_EQ(box.read("outside/keep.txt"), "the user's");
  EXPECT_TRUE(std::filesystem::is_directory(living_folder));
  for (const auto* name : {"quillmar-AbC123", "quillmar-Link12", "target", "quillmar-abcdefg",
                           "quillmar-Open12", "quillmar-ab_123", "other-XYZ123"})
    EXPECT_TRUE(std::filesystem::exists(box / name)) << name;
  living.remove();
}

// An update's installer runs on from the folder after the program has ended: it holds
// the folder, which a later start leaves alone until the installer has ended too.
TEST(PrivateTempDirTest, AFolderAnInstallerRunsFromStaysWhileTheInstallerRuns) {
  testing::Sandbox box;
  const auto env = env_of({{"TMPDIR", box.path().string()}});
  const auto go = box / "go";
  std::filesystem::path folder;
  {
    PrivateTempDir run(env);
    folder = run.get().value();
    const auto installer = box.write(
        std::filesystem::relative(folder / "update-1" / "installer", box.path()).string(),
        // Ends also on its own after a minute or once the sandbox is gone.
        "#!/bin/sh\ni=0\nwhile [ ! -e '" + go.string() + "' ] && [ -d '" + box.path().string() +
            "' ] && [ $i -lt 1200 ]; do sleep 0.05; i=$((i+1)); done\n");
    std::filesystem::permissions(installer, std::filesystem::perms::owner_all);
    ASSERT_TRUE(spawn_detached(installer, {}, run.hold_descriptor()));
    run.keep(installer);
    run.remove();
  }
  PrivateTempDir next_start(env);
  EXPECT_TRUE(next_start.remove_leftovers().empty());
  EXPECT_TRUE(std::filesystem::exists(folder / "update-1" / "installer"));

  box.write("go", "");
  EXPECT_TRUE(testing::wait_for([&] { return !next_start.remove_leftovers().empty(); }));
  EXPECT_FALSE(std::filesystem::exists(folder));
}

}  // namespace
}  // namespace quillmar::platform
