#include "upgrade/console.h"

#include <gtest/gtest.h>

#if !defined(_WIN32)
#include <sys/socket.h>
#include <unistd.h>
#endif

#include <cstdio>
#include <iterator>
#include <string>
#include <vector>

#include "tests/test_folder.h"
#include "upgrade/progress_line.h"

namespace v3 {
namespace {

// Everything written into `stream` since it was made.
std::string contents(std::FILE* stream) {
  std::string text;
  std::rewind(stream);
  char chunk[4096];
  std::size_t size = 0;
  while ((size = std::fread(chunk, 1, sizeof chunk, stream)) > 0) text.append(chunk, size);
  return text;
}

// The console writes exactly its lines, in order, into the stream it is
// given, whether it is a terminal or gathers the output in a buffer of any
// size (none, smaller than a line, larger than all of it).
TEST(Console, WritesMessagesAndProgressInOrder) {
  for (bool terminal : {false, true}) {
    for (std::size_t buffer_size : {0, 5, 16, 4096}) {
      SCOPED_TRACE(std::string(terminal ? "terminal" : "file") + ", buffer of " +
                   std::to_string(buffer_size));
      const testing::test_folder folder;
      std::FILE* stream = folder.stream("output");
      ASSERT_NE(stream, nullptr);
      {
        char buffer[4096];
        console out(testing::descriptor_of(stream), terminal, buffer, buffer_size);
        out.message("Converting...");
        out.progress(2, 3);
        out.progress(3, 3);
        out.message("Converting...");
        out.flush();
        EXPECT_EQ(contents(stream), "Converting...\n002/003\r003/003\rConverting...\n");
        out.progress(2, 2);
      }
      // What is still gathered is handed over when the console goes.
      EXPECT_EQ(contents(stream), "Converting...\n002/003\r003/003\rConverting...\n002/002\r");
      std::fclose(stream);
    }
  }
}

// On a terminal each message goes out with its line end in one write, and
// each progress update in one write: where two programs share a terminal, a
// line written in pieces can be split by the other's output. Elsewhere the
// output goes in one write when it is flushed. A datagram socket pair keeps
// the bounds of each write, so its records are the console's writes.
TEST(Console, OneWritePerMessageOnATerminal) {
#if defined(_WIN32)
  GTEST_SKIP() << "no socket pair that keeps the bounds of each write on Windows";
#else
  for (bool terminal : {true, false}) {
    SCOPED_TRACE(terminal ? "terminal" : "file");
    int ends[2];
    ASSERT_EQ(socketpair(AF_UNIX, SOCK_SEQPACKET, 0, ends), 0);
    {
      char buffer[64];
      console out(ends[0], terminal, buffer, sizeof buffer);
      out.message("Converting...");
      out.progress(2, 3);
      out.progress(3, 3);
      out.message("TEAM.DAT is missing record 4 of 3 - not converted.");
    }
    close(ends[0]);
    std::vector<std::string> writes;
    char record[256];
    ssize_t size = 0;
    while ((size = recv(ends[1], record, sizeof record, 0)) > 0) {
      writes.emplace_back(record, static_cast<std::size_t>(size));
    }
    close(ends[1]);
    const std::vector<std::string> expected = {
        "Converting...\n", "002/003\r", "003/003\r",
        "TEAM.DAT is missing record 4 of 3 - not converted.\n"};
    if (terminal) {
      EXPECT_EQ(writes, expected);
    } else {
      // 64 bytes hold the first three, and the last message is handed over
      // in one piece as well.
      EXPECT_EQ(writes,
                (std::vector<std::string>{expected[0] + expected[1] + expected[2], expected[3]}));
    }
  }
#endif
}

// Progress lines of consecutive records are counted up from the line before;
// every other step is formatted afresh. Either way each line is the printf
// format's, through every carry, every new digit and every change of count.
TEST(Console, ProgressLinesMatchThePrintfFormatInEverySequence) {
  struct step {
    int record, count;
  };
  std::vector<step> steps;
  for (int n = 2; n <= 32767; ++n) steps.push_back({n, 32767});
  for (int n = 2; n <= 1200; ++n) steps.push_back({n, 1200});
  const step jumps[] = {{5, 1200},    {5, 1200},  {100, 100},     {9, 10},
                        {10, 10},     {99, 1000}, {100, 1000},    {999, 1000},
                        {1000, 1000}, {2, 7},     {3, 5},         {4, 5},
                        {0, 0},       {1, 0},     {99999, 99999}, {100000, 99999}};
  steps.insert(steps.end(), std::begin(jumps), std::end(jumps));

  std::string expected;
  char line[progress_line_capacity];
  for (const step& s : steps) {
    std::snprintf(line, sizeof line, "%03d/%03d\r", s.record, s.count);
    expected += line;
  }
  const testing::test_folder folder;
  std::FILE* stream = folder.stream("output");
  ASSERT_NE(stream, nullptr);
  char buffer[100];
  console out(testing::descriptor_of(stream), false, buffer, sizeof buffer);
  for (const step& s : steps) out.progress(s.record, s.count);
  out.flush();
  EXPECT_EQ(contents(stream), expected);
  std::fclose(stream);
}

}  // namespace
}  // namespace v3
