// The line ends of the Windows build: there a message line ends in CR LF, as
// the Windows console expects, where it ends in LF elsewhere. The progress
// line's lone CR is the same on every system.
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <string_view>

namespace v3::testing {

// Succeeds when every LF in `text` follows a CR; otherwise says where one does not.
::testing::AssertionResult every_line_feed_follows_a_carriage_return(std::string_view text);

// `text` without the CR before each LF. For the output of the Windows build,
// whose every LF follows a CR, this is exactly what another build prints.
std::string without_carriage_returns_before_line_feeds(std::string_view text);

}  // namespace v3::testing
