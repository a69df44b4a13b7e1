// The handlers of the old file's lease and of the stops (old_file_posix.cpp),
// each run in a process of its own that catches the signals as the program
// does (catch_lease_breaks).
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <string>

#include "platform/posix_common.h"

namespace v3::platform {
namespace {

#if defined(F_SETLEASE)
// A signal may come just after a call failed and before the code reads
// errno: an open refused with EAGAIN is waited for, any other error ends
// the pass with "Can't open". Each handler leaves errno as it found it,
// whether or not a lease is held (none is here: the handler's own calls
// fail). A stop is continued.
TEST(LeaseHandlers, KeepErrno) {
  const int signals[] = {SIGIO, SIGTSTP, SIGTTIN, SIGTTOU};
  constexpr int kept = 0;
  constexpr int lost = 1;
  constexpr int ignored_at_start = 2;
  std::string ignored;
  for (const int signal_number : signals) {
    SCOPED_TRACE(sigabbrev_np(signal_number));
    const pid_t child = fork();
    ASSERT_GE(child, 0) << std::strerror(errno);
    if (child == 0) {
      // A stop signal ignored at start stays ignored, and no handler runs.
      struct sigaction at_start {};
      if (signal_number != SIGIO && sigaction(signal_number, nullptr, &at_start) == 0 &&
          at_start.sa_handler == SIG_IGN) {
        _exit(ignored_at_start);
      }
      catch_lease_breaks();
      errno = EAGAIN;
      (void)raise(signal_number);
      _exit(errno == EAGAIN ? kept : lost);
    }
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, WUNTRACED), child);
    if (WIFSTOPPED(status)) {
      ASSERT_EQ(kill(child, SIGCONT), 0);
      ASSERT_EQ(waitpid(child, &status, 0), child);
    }
    ASSERT_TRUE(WIFEXITED(status)) << "the child ended by a signal";
    if (WEXITSTATUS(status) == ignored_at_start) {
      ignored += std::string(" ") + sigabbrev_np(signal_number);
      continue;
    }
    EXPECT_EQ(WEXITSTATUS(status), kept) << "the handler did not keep errno";
  }
  if (!ignored.empty()) {
    std::printf("case not run here: signals ignored at start, which no handler catches:%s\n",
                ignored.c_str());
  }
}
#endif

}  // namespace
}  // namespace v3::platform
