/*
 * Finds and strips the CR of CR LF line ends; stripping passes a bare LF through silently, so only
 * the check reveals one.
 */
#include "tests/line_ends.h"

namespace v3::testing {

::testing::AssertionResult every_line_feed_follows_a_carriage_return(std::string_view text) {
  for (std::size_t at = text.find('\n'); at != std::string_view::npos;
       at = text.find('\n', at + 1)) {
    // A leading LF fails on the first test, before text[-1] could be read.
    if (at == 0 || text[at - 1] != '\r') {
      return ::testing::AssertionFailure() << "a line feed without a carriage return before it "
                                           << "at byte " << at;
    }
  }
  return ::testing::AssertionSuccess();
}

std::string without_carriage_returns_before_line_feeds(std::string_view text) {
  std::string result;
  result.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    // Of "a\r\r\n" only the second CR goes; a CR that ends the text stays.
    if (text[i] == '\r' && i + 1 < text.size() && text[i + 1] == '\n') continue;
    result += text[i];
  }
  return result;
}

}  // namespace v3::testing
