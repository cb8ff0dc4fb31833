/*
 * Tests ProcessTable over a /proc-like tree that FakeProc builds, and over the real /proc. Each
 * numeric folder above zero becomes a ProcessEntry with its pid and names: comm first, then the
 * base name of the command when it differs. Entries are sorted by pid. Folders that cannot be read
 * are skipped without an exception, and refresh rereads the tree. command_base_name splits on both
 * slash kinds.
 */
#include "platform/process_table.h"

#include <unistd.h>

#include <gtest/gtest.h>

#include "testing/fake_proc.h"
#include "testing/sandbox.h"

namespace quillmar::platform {
namespace {

using ::quillmar::testing::FakeProc;

TEST(ProcessTableTest, ReadsCommAndTheCommandsBaseName) {
  FakeProc proc;
  proc.add(7, "kthreadd");
  proc.add(1200, "Wow.exe", R"(C:\Program Files (x86)\World of Warcraft\_retail_\Wow.exe)");
  proc.add(31, "bash", "/usr/bin/bash");
  proc.add(45, "wine64-preload", "Z:/games/wow/_classic_/WowClassic.exe");
  proc.add(46, "python3", "python3");
  // Not processes: other entries of /proc.
  proc.add(0, "swapper");
  std::filesystem::create_directories(proc.root() / "self");
  std::filesystem::create_directories(proc.root() / "sys");

  ProcessTable table(proc.root());
  const auto& processes = table.processes();
  // Six pids were added, but only five are kept: pid 0, self and sys are not processes.
  ASSERT_EQ(processes.size(), 5u);
  // The order is numeric. Pid 1200 comes after 46 even though the string "1200" sorts before "31".
  EXPECT_EQ(processes[0].pid, 7);
  EXPECT_EQ(processes[0].names, (std::vector<std::string>{"kthreadd"}));
  EXPECT_EQ(processes[1].pid, 31);
  EXPECT_EQ(processes[1].names, (std::vector<std::string>{"bash"}));
  // The command's base name is added because it differs from comm.
  EXPECT_EQ(processes[2].names, (std::vector<std::string>{"wine64-preload", "WowClassic.exe"}));
  EXPECT_EQ(processes[3].names, (std::vector<std::string>{"python3"}));
  EXPECT_EQ(processes[4].pid, 1200);
  // The Windows path is split on backslashes, and its base name "Wow.exe" equals comm, so it
  // appears once.
  EXPECT_EQ(processes[4].names, (std::vector<std::string>{"Wow.exe"}));
}

TEST(ProcessTableTest, RefreshDropsEndedProcessesAndAddsNewOnes) {
  FakeProc proc;
  proc.add(10, "one");
  ProcessTable table(proc.root());
  ASSERT_EQ(table.processes().size(), 1u);

  proc.remove(10);
  proc.add(11, "two");
  // A folder whose files are gone (the process ended while it was read).
  std::filesystem::create_directories(proc.root() / "12");
  table.refresh();
  ASSERT_EQ(table.processes().size(), 1u);
  EXPECT_EQ(table.processes()[0].names, (std::vector<std::string>{"two"}));
}

// A read that fails part-way (as when the process ends: ESRCH) skips the process; a
// folder in place of the file fails its read the same way.
TEST(ProcessTableTest, AFailedReadSkipsTheProcessWithoutThrowing) {
  FakeProc proc;
  proc.add(10, "one");
  // A folder in place of comm makes pid 20's read fail, so the whole process is dropped.
  std::filesystem::create_directories(proc.root() / "20" / "comm");
  proc.add(30, "three");
  std::filesystem::remove(proc.root() / "30" / "cmdline");
  // A cmdline that cannot be read does not drop pid 30; its entry keeps comm alone.
  std::filesystem::create_directories(proc.root() / "30" / "cmdline");
  ProcessTable table(proc.root());
  ASSERT_EQ(table.processes().size(), 2u);
  EXPECT_EQ(table.processes()[0].names, (std::vector<std::string>{"one"}));
  EXPECT_EQ(table.processes()[1].names, (std::vector<std::string>{"three"}));
}

TEST(ProcessTableTest, AMissingRootGivesAnEmptyTable) {
  // A root that does not exist gives an empty list rather than an error.
  ProcessTable table("/nonexistent/proc");
  EXPECT_TRUE(table.processes().empty());
}

// The default constructor reads the real /proc, which must list the test's own pid.
TEST(ProcessTableTest, TheRealProcTreeHoldsThisProcess) {
  ProcessTable table;
  const auto self = std::find_if(table.processes().begin(), table.processes().end(),
                                 [](const ProcessEntry& p) { return p.pid == ::getpid(); });
  ASSERT_NE(self, table.processes().end());
  EXPECT_FALSE(self->names.empty());
}

TEST(ProcessTableTest, BaseNameSplitsOnBothSlashes) {
  EXPECT_EQ(command_base_name(R"(C:\Games\Wow.exe)"), "Wow.exe");
  EXPECT_EQ(command_base_name("/opt/wow/Wow.exe"), "Wow.exe");
  EXPECT_EQ(command_base_name(R"(Z:/mixed\path/Wow-64.exe)"), "Wow-64.exe");
  EXPECT_EQ(command_base_name("Wow"), "Wow");
  // A trailing separator leaves nothing after the last slash, so the result is empty.
  EXPECT_EQ(command_base_name("/trailing/"), "");
}

}  // namespace
}  // namespace quillmar::platform
