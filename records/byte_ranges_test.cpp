#include "records/byte_ranges.h"

#include <gtest/gtest.h>

namespace v3 {
namespace {

TEST(BytesApart, Cases) {
  struct range_case {
    std::size_t a_start, a_size, b_start, b_size;
    bool apart;
  };
  constexpr range_case cases[] = {
      {0, 4, 4, 4, true},     // b starts where a ends
      {4, 4, 0, 4, true},     // a starts where b ends
      {0, 2, 10, 5, true},    // far apart
      {0, 5, 4, 4, false},    // the last byte of a is the first of b
      {4, 4, 0, 5, false},    // the last byte of b is the first of a
      {0, 4, 0, 4, false},    // the same bytes
      {0, 10, 3, 2, false},   // b within a
      {3, 2, 0, 10, false},   // a within b
      {0, 16, 15, 1, false},  // one byte at a's end
  };
  std::uint8_t buffer[32] = {};
  for (const range_case& c : cases) {
    EXPECT_EQ(bytes_apart(buffer + c.a_start, c.a_size, buffer + c.b_start, c.b_size), c.apart)
        << c.a_start << "+" << c.a_size << " and " << c.b_start << "+" << c.b_size;
  }
}

}  // namespace
}  // namespace v3
