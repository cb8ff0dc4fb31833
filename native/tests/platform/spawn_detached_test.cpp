#include "platform/spawn_detached.h"

#include <sys/stat.h>

#include <gtest/gtest.h>

#include "testing/sandbox.h"
#include "testing/wait_for.h"

namespace quillmar::platform {
namespace {

using ::quillmar::testing::Sandbox;
using ::quillmar::testing::wait_for;

TEST(SpawnDetachedTest, StartsTheProgramInASessionOfItsOwnWithoutAShell) {
  Sandbox box;
  const auto marker = box / "marker";
  // The child writes its argument, their count and its session id; the argument with a blank and a
  // semicolon arrives as one argument, untouched.
  const auto script = box.write("installer",
                                "#!/bin/sh\n"
                                "read -r pid comm state ppid pgrp sid rest < /proc/$$/stat\n"
                                "printf '%s|%s|%s' \"$1\" \"$#\" \"$sid\" > \"" +
                                    marker.string() +
                                    ".tmp\"\n"
                                    "mv \"" +
                                    marker.string() + ".tmp\" \"" + marker.string() + "\"\n");
  ::chmod(script.c_str(), 0700);
  ASSERT_TRUE(spawn_detached(script, {"a b; touch x"}));
  ASSERT_TRUE(wait_for([&] { return std::filesystem::exists(marker); }));
  const auto written = box.read("marker");
  const auto first = written.find('|');
  const auto second = written.find('|', first + 1);
  EXPECT_EQ(written.substr(0, first), "a b; touch x");
  EXPECT_EQ(written.substr(first + 1, second - first - 1), "1");
  EXPECT_NE(written.substr(second + 1), std::to_string(::getsid(0)));
  EXPECT_FALSE(std::filesystem::exists(box / "x"));
}

TEST(SpawnDetachedTest, AProgramThatCannotRunIsAnError) {
  Sandbox box;
  const auto plain = box.write("not-executable", "#!/bin/sh\nexit 0\n");
  ::chmod(plain.c_str(), 0600);
  auto denied = spawn_detached(plain);
  ASSERT_FALSE(denied);
  EXPECT_EQ(denied.error().message(), "Permission denied (os error 13)");

  auto missing = spawn_detached(box / "missing");
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().message(), "No such file or directory (os error 2)");
}

}  // namespace
}  // namespace quillmar::platform
