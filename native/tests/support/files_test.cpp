/*
 * Tests the file helpers. They cover an atomic whole-file write with a given mode that leaves no
 * temporary file behind on success or on failure, a byte-exact read that reports missing files and
 * folders as errors, and creation of a private folder with its parents. The POSIX checks read back
 * modes with stat and count folder entries to catch leftover files.
 */
#include "support/files.h"

#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "testing/sandbox.h"

namespace quillmar::support {
namespace {

TEST(WriteFileAtomicTest, ReplacesWholeFileWithMode) {
  testing::Sandbox box;
  const auto file = box / "settings.json";
  ASSERT_TRUE(write_file_atomic(file, "first", 0600));
  ASSERT_TRUE(write_file_atomic(file, "second, longer", 0600));
  EXPECT_EQ(box.read("settings.json"), "second, longer");
  struct stat st {};
  ASSERT_EQ(::stat(file.c_str(), &st), 0);
  // Masking with 0777 keeps only the permission bits, dropping the file-type bits.
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  // No temporary file is left behind.
  int entries = 0;
  for ([[maybe_unused]] const auto& e : std::filesystem::directory_iterator(box.path()))
    ++entries;
  EXPECT_EQ(entries, 1);
}

TEST(WriteFileAtomicTest, FailureLeavesTheOldFile) {
  // Running as root would let the write succeed despite the folder's mode, so the test would prove
  // nothing.
  if (::geteuid() == 0)
    GTEST_SKIP() << "root ignores folder permissions";
  testing::Sandbox box;
  const auto file = box.write("dir/f", "old");
  ::chmod((box / "dir").c_str(), 0500);
  auto result = write_file_atomic(file, "new");
  ::chmod((box / "dir").c_str(), 0700);
  EXPECT_FALSE(result);
  EXPECT_EQ(box.read("dir/f"), "old");
}

TEST(WriteFileAtomicTest, AFolderInTheWayFailsWithoutLeavingATemporaryFile) {
  testing::Sandbox box;
  box.write("target/inside", "keep");
  // The target path is a folder with content, and the write refuses to replace it.
  EXPECT_FALSE(write_file_atomic(box / "target", "new"));
  EXPECT_EQ(box.read("target/inside"), "keep");
  int entries = 0;
  for ([[maybe_unused]] const auto& e : std::filesystem::directory_iterator(box.path()))
    ++entries;
  // Only "target" remains in the sandbox, so no temporary file is left behind.
  EXPECT_EQ(entries, 1);
}

TEST(WriteFileAtomicTest, MissingFolderFails) {
  testing::Sandbox box;
  auto result = write_file_atomic(box / "missing" / "f", "x");
  ASSERT_FALSE(result);
  // The error text carries the operating system's reason.
  EXPECT_NE(result.error().message().find("os error"), std::string::npos);
}

TEST(ReadFileTest, ReadsBytesAndReportsErrors) {
  testing::Sandbox box;
  // The length-taking constructor keeps the embedded NUL, which checks that reads are not cut at a
  // zero byte.
  box.write("bin", std::string("a\0b", 3));
  EXPECT_EQ(*read_file(box / "bin"), std::string("a\0b", 3));
  EXPECT_FALSE(read_file(box / "absent"));
  // A folder opens but cannot be read.
  EXPECT_FALSE(read_file(box.path()));
}

TEST(CreatePrivateDirTest, CreatesParentsAndNarrowsMode) {
  testing::Sandbox box;
  const auto dir = box / "a" / "b";
  ASSERT_TRUE(create_private_dir(dir));
  struct stat st {};
  ASSERT_EQ(::stat(dir.c_str(), &st), 0);
  // The new folder's permission bits are narrowed to 0700.
  EXPECT_EQ(st.st_mode & 0777, 0700u);
  box.write("file", "x");
  // A path under a regular file cannot be created.
  EXPECT_FALSE(create_private_dir(box / "file" / "sub"));
}

}  // namespace
}  // namespace quillmar::support
