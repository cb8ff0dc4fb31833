#include "platform/app_dirs.h"

#include <cerrno>
#include <cstring>
#include <map>
#include <string>

#include <sys/mount.h>
#include <sys/stat.h>

#include <gtest/gtest.h>

#include "platform/private_temp_dir.h"
#include "platform/spawn_detached.h"
#include "support/logging.h"
#include "testing/environment.h"
#include "testing/log_capture.h"
#include "testing/sandbox.h"
#include "testing/wait_for.h"

namespace quillmar::platform {
namespace {

using ::quillmar::testing::env_of;

// A mount on `target` for as long as this lives; error() is the errno of a mount that
// failed (0: mounted).
class Mount {
 public:
  Mount(const std::filesystem::path& source, const std::filesystem::path& target, const char* type,
        unsigned long flags)
      : target_(target) {
    if (::mount(source.c_str(), target.c_str(), type, flags, nullptr) != 0)
      error_ = errno;
  }
  ~Mount() {
    if (error_ == 0 && ::umount2(target_.c_str(), 0) != 0)
      ::umount2(target_.c_str(), MNT_DETACH);
  }
  Mount(const Mount&) = delete;
  Mount& operator=(const Mount&) = delete;

  int error() const { return error_; }

 private:
  std::filesystem::path target_;
  int error_ = 0;
};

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

// A bind mount (same file system, other mount) or another file system mounted inside a
// leftover holds someone's files: the sweep neither enters nor removes it, and leaves it
// with the folders holding it; the rest of those folders and other leftovers still go.
TEST(PrivateTempDirTest, LeftoversGoWithoutCrossingAMountPoint) {
  namespace fs = std::filesystem;
  testing::Sandbox box;
  const auto env = env_of({{"TMPDIR", box.path().string()}});
  const auto make_leftover = [&] {
    PrivateTempDir earlier(env);
    return earlier.get().value();
  };
  const auto inside = [&](const fs::path& path) { return fs::relative(path, box.path()).string(); };

  // Leftover with a folder of the sandbox bind-mounted two levels down.
  const auto with_bind = make_leftover();
  box.write(inside(with_bind / "session.log"), "lines");
  box.write(inside(with_bind / "update-1" / "installer"), "bin");
  fs::create_directories(with_bind / "update-1" / "mounted");
  box.write("bound/keep.txt", "the user's");
  box.write("bound/deeper/keep.txt", "the user's too");
  // Leftover with a tmpfs (another file system) in it.
  const auto with_tmpfs = make_leftover();
  fs::create_directories(with_tmpfs / "fuse");
  // A folder mounted in place of a leftover.
  const auto mounted_over = box / "quillmar-Mount1";
  fs::create_directory(mounted_over);
  fs::permissions(mounted_over, fs::perms::owner_all);
  box.write("over/keep.txt", "the user's");
  fs::permissions(box / "over", fs::perms::owner_all);
  // A plain leftover still goes.
  const auto plain = make_leftover();
  box.write(inside(plain / "session.log"), "lines");

  // Unmounted before the sandbox goes.
  Mount bind(box / "bound", with_bind / "update-1" / "mounted", nullptr, MS_BIND);
  if (bind.error() == EPERM)
    GTEST_SKIP() << "mounting is not permitted here: " << std::strerror(bind.error());
  ASSERT_EQ(bind.error(), 0) << std::strerror(bind.error());
  Mount tmpfs("tmpfs", with_tmpfs / "fuse", "tmpfs", 0);
  ASSERT_EQ(tmpfs.error(), 0) << std::strerror(tmpfs.error());
  box.write(inside(with_tmpfs / "fuse" / "keep.txt"), "on another file system");
  Mount over(box / "over", mounted_over, nullptr, MS_BIND);
  ASSERT_EQ(over.error(), 0) << std::strerror(over.error());

  testing::LogCapture capture;
  PrivateTempDir next_start(env);
  EXPECT_EQ(next_start.remove_leftovers(), std::vector<fs::path>{plain});

  EXPECT_EQ(box.read("bound/keep.txt"), "the user's");
  EXPECT_EQ(box.read("bound/deeper/keep.txt"), "the user's too");
  EXPECT_EQ(box.read(inside(with_bind / "update-1" / "mounted" / "keep.txt")), "the user's");
  EXPECT_FALSE(fs::exists(with_bind / "session.log"));
  EXPECT_FALSE(fs::exists(with_bind / "update-1" / "installer"));
  EXPECT_EQ(box.read(inside(with_tmpfs / "fuse" / "keep.txt")), "on another file system");
  EXPECT_EQ(box.read("over/keep.txt"), "the user's");
  EXPECT_FALSE(fs::exists(plain));
  for (const auto& mount_point :
       {with_bind / "update-1" / "mounted", with_tmpfs / "fuse", mounted_over}) {
    EXPECT_TRUE(capture.contains(spdlog::level::warn, std::string(support::targets::kLib),
                                 "Left the temporary folder of an earlier run in place: \"" +
                                     mount_point.string() + "\" is a mount point"))
        << mount_point << capture.dump();
  }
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
