/*
 * Compares the lines of format_progress with fixed texts and with what the equivalent printf
 * format gives.
 */
#include "upgrade/progress_line.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <string>

namespace v3 {
namespace {

std::string progress_text(int record, int count) {
  char line[progress_line_capacity];
  // The line has no terminating NUL, so the returned length must bound the string.
  return std::string(line, format_progress(line, record, count));
}

TEST(FormatProgress, Cases) {
  struct progress_case {
    int record, count;
    const char* expected;
  };
  constexpr progress_case cases[] = {
      {2, 2, "002/002\r"},
      {5, 1200, "005/1200\r"},
      {1000, 1200, "1000/1200\r"},
      {99, 100, "099/100\r"},
      {100, 100, "100/100\r"},
      {2, 32767, "002/32767\r"},
      {32767, 32767, "32767/32767\r"},
      {0, 0, "000/000\r"},
  };
  for (const progress_case& c : cases) {
    EXPECT_EQ(progress_text(c.record, c.count), c.expected) << c.record << " of " << c.count;
  }
}

TEST(FormatProgress, MatchesThePrintfFormatForEveryCountUpTo32767) {
  char expected[progress_line_capacity];
  for (int n = 0; n <= 32767; ++n) {
    // The count falls as the record rises, so one loop takes both numbers through widths of one to
    // five digits; n = 7 gives "007/32760".
    std::snprintf(expected, sizeof expected, "%03d/%03d\r", n, 32767 - n);
    ASSERT_EQ(progress_text(n, 32767 - n), expected);
  }
}

}  // namespace
}  // namespace v3
