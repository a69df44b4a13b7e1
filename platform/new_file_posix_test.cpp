#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>

#include "platform/new_file.h"
#include "tests/test_folder.h"

namespace v3::platform {
namespace {

using testing::test_folder;

// A sync that fails is reported, and only once: a failure that lasts must
// not be tried for ever, nor a failed sync taken for done when a later try
// succeeds. A pipe cannot be synced (EINVAL). The sync runs in a child with
// a deadline, so that a sync that never returns fails the test.
TEST(SyncFile, ReportsAFailureAndReturns) {
  int ends[2];
  ASSERT_EQ(pipe(ends), 0);
  const pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    alarm(10);
    std::FILE* stream = fdopen(ends[1], "wb");
    _exit(stream != nullptr && !sync_file(stream) ? 0 : 1);
  }
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  close(ends[0]);
  close(ends[1]);
  ASSERT_FALSE(WIFSIGNALED(status)) << "sync_file did not return within 10 s";
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "sync_file did not report it";

  const test_folder folder;
  std::FILE* file = folder.stream("FILE");
  ASSERT_NE(file, nullptr);
  EXPECT_TRUE(sync_file(file));
  std::fclose(file);
}

}  // namespace
}  // namespace v3::platform
