/*
 * Tests spawn_detached. The program must get its arguments directly rather than through a shell,
 * and it must run in a session of its own. It must also hold none of the caller's descriptors,
 * even ones without close-on-exec. A program that cannot be executed, because it lacks the exec
 * bit or does not exist, must be reported by the call as an error with the system's message.
 */
#include "platform/spawn_detached.h"

#include <sstream>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "testing/sandbox.h"
#include "testing/wait_for.h"

namespace quillmar::platform {
namespace {

using ::quillmar::testing::Sandbox;
using ::quillmar::testing::wait_for;

TEST(SpawnDetachedTest, StartsTheProgramDetachedWithoutAShellOrOurDescriptors) {
  Sandbox box;
  // A descriptor of ours without close-on-exec, numbered high so the shell's own
  // descriptors cannot be mistaken for it.
  const int low = ::open((box / "held").c_str(), O_CREAT | O_RDWR, 0600);
  // F_DUPFD gives the lowest free descriptor at 100 or above, so a descriptor the shell opens for
  // itself cannot be mistaken for it.
  const int held = ::fcntl(low, F_DUPFD, 100);
  ::close(low);
  ASSERT_GE(held, 100);

  // The child writes its first argument, the argument count, its session id and
  // whether it holds our descriptor, one a line, next to itself.
  const auto script = box.write("installer",
                                "#!/bin/sh\n"
                                "read -r pid comm state ppid pgrp sid rest < /proc/$$/stat\n"
                                "held=closed; [ -e /proc/$$/fd/" +
                                    std::to_string(held) +
                                    " ] && held=open\n"
                                    "printf '%s\\n%s\\n%s\\n%s\\n' \"$1\" \"$#\" \"$sid\" "
                                    "\"$held\" > \"$0.tmp\"\n"
                                    "mv \"$0.tmp\" \"$0.out\"\n");
  ::chmod(script.c_str(), 0700);
  // A shell would split this argument and run touch, which would create x and give a count above
  // one.
  ASSERT_TRUE(spawn_detached(script, {"a b; touch x"}));
  ::close(held);
  // The script writes to a .tmp file and renames it, so the .out file appears only when it is
  // complete. wait_for polls until then.
  ASSERT_TRUE(wait_for([&] { return std::filesystem::exists(box / "installer.out"); }));
  std::istringstream out(box.read("installer.out"));
  std::string argument, count, session, descriptor;
  std::getline(out, argument);
  std::getline(out, count);
  std::getline(out, session);
  std::getline(out, descriptor);
  EXPECT_EQ(argument, "a b; touch x");
  EXPECT_EQ(count, "1");
  // A session id different from the test's shows that the child started a new session.
  EXPECT_NE(session, std::to_string(::getsid(0)));
  // The child does not see the descriptor, even though it lacked close-on-exec.
  EXPECT_EQ(descriptor, "closed");
  EXPECT_FALSE(std::filesystem::exists(box / "x"));
}

TEST(SpawnDetachedTest, AProgramThatCannotRunIsAnError) {
  Sandbox box;
  const auto plain = box.write("not-executable", "#!/bin/sh\nexit 0\n");
  ::chmod(plain.c_str(), 0600);
  // With mode 0600 the file has no exec bit, so the failure comes back as a Permission denied
  // error.
  auto denied = spawn_detached(plain);
  ASSERT_FALSE(denied);
  EXPECT_EQ(denied.error().message(), "Permission denied (os error 13)");

  auto missing = spawn_detached(box / "missing");
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().message(), "No such file or directory (os error 2)");
}

}  // namespace
}  // namespace quillmar::platform
