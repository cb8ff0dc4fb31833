#include "platform/app_dirs.h"

#include <map>

#include <sys/stat.h>

#include <gtest/gtest.h>

#include "platform/private_temp_dir.h"
#include "testing/environment.h"
#include "testing/sandbox.h"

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

}  // namespace
}  // namespace quillmar::platform
