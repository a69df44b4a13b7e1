#include "tests/run_program.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>

#include <cerrno>
#include <chrono>
#include <fstream>
#include <string>
#include <thread>

#include "tests/e2e_support.h"
#include "tests/test_folder.h"

namespace v3::testing {
namespace {

// What the command below prints when the descriptors it has beyond its
// standard streams are just those that this process was itself given by its
// parent (open, and not closed on exec).
std::string descriptors_passed_on() {
  std::string listed;
  for (int fd = 3; fd <= 63; ++fd) {
    const int flags = fcntl(fd, F_GETFD);
    if (flags >= 0 && (flags & FD_CLOEXEC) == 0) listed += "fd " + std::to_string(fd) + " ";
  }
  return listed + "done";
}

// The program under test sees none of the pipe ends or the pseudo-terminal
// of its run beyond its own standard streams: a stray copy of a write end
// would keep a stream open after it exits.
TEST(RunCommand, ChildInheritsOnlyItsStandardStreams) {
  const std::string list_descriptors =
      "for fd in $(seq 3 63); do [ -e /dev/fd/$fd ] && printf 'fd %s ' $fd; done; printf done";
  case_skips skips;
  for (bool terminal : {false, true}) {
    const char* const what = terminal ? "output to a terminal" : "output to a pipe";
    SCOPED_TRACE(what);
    if (terminal && !why_no_terminal().empty()) {
      skips.skip(what, why_no_terminal());
      continue;
    }
    const test_folder folder;
    run_options options;
    options.terminal = terminal;
    const run_result result = run_command({"sh", "-c", list_descriptors}, folder.path(), options);
    EXPECT_TRUE(result.exited);
    EXPECT_EQ(result.exit_status, 0);
    EXPECT_EQ(result.out, descriptors_passed_on());
    EXPECT_EQ(result.err, "");
  }
}

// Whether the process `pid` has ended (or only waits to be collected).
bool ended(int pid) {
  if (kill(pid, 0) != 0 && errno == ESRCH) return true;
  std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
  std::string field;
  for (int i = 0; i < 3 && stat >> field; ++i) {
  }
  return field == "Z";
}

// No program outlives its run: what it started and left running is ended
// with it, as the program itself is at its deadline. (The deadline is not
// waited for here.)
TEST(RunCommand, WhatTheCommandStartedEndsWithIt) {
  for (bool terminal : {false, true}) {
    SCOPED_TRACE(terminal ? "output to a terminal" : "output to a pipe");
    const test_folder folder;
    run_options options;
    options.terminal = terminal;
    const run_result result = run_command(
        {"sh", "-c", "sleep 600 </dev/null >/dev/null 2>&1 & echo $!"}, folder.path(), options);
    ASSERT_EQ(result.exit_status, 0);
    const int left = std::stoi(result.out);
    bool gone = ended(left);
    for (int i = 0; i < 100 && !gone; ++i) {
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
      gone = ended(left);
    }
    EXPECT_TRUE(gone) << "the command's sleep, process " << left << ", still runs";
    if (!gone) kill(left, SIGKILL);
  }
}

}  // namespace
}  // namespace v3::testing
