#include "tests/line_ends.h"

#include <gtest/gtest.h>

namespace v3::testing {
namespace {

// The Windows build's output is judged by these two: a line end without its
// CR must be caught, and the mapping back must keep every other CR.
TEST(WindowsLineEnds, Cases) {
  struct line_end_case {
    const char* windows_text;
    bool every_lf_after_cr;
    const char* posix_text;
  };
  constexpr line_end_case cases[] = {
      {"", true, ""},
      {"Converting...\r\n", true, "Converting...\n"},
      {"Converting...\r\n002/003\r003/003\rCan't open PLAYER.DAT\r\n", true,
       "Converting...\n002/003\r003/003\rCan't open PLAYER.DAT\n"},
      {"002/002\r", true, "002/002\r"},
      {"a\r\r\n", true, "a\r\n"},
      {"Converting...\n", false, "Converting...\n"},
      {"\n", false, "\n"},
      {"a\r\nb\n", false, "a\nb\n"},
  };
  for (const line_end_case& c : cases) {
    EXPECT_EQ(static_cast<bool>(every_line_feed_follows_a_carriage_return(c.windows_text)),
              c.every_lf_after_cr)
        << ::testing::PrintToString(std::string(c.windows_text));
    EXPECT_EQ(without_carriage_returns_before_line_feeds(c.windows_text), c.posix_text);
  }
}

}  // namespace
}  // namespace v3::testing
