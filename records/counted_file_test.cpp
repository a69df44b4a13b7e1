/*
 * Checks record_count against literal header bytes, from zero to both ends of the signed 16-bit
 * range.
 */
#include "records/counted_file.h"

#include <gtest/gtest.h>

namespace v3 {
namespace {

TEST(CountedFile, RecordCountIsSignedLittleEndian) {
  struct count_case {
    std::uint8_t low, high;
    int count;
  };
  constexpr count_case cases[] = {{0x00, 0x00, 0},    {0x01, 0x00, 1},     {0x02, 0x00, 2},
                                  {0xE8, 0x03, 1000}, {0xFF, 0x7F, 32767}, {0x00, 0x80, -32768},
                                  {0xFF, 0xFF, -1}};
  for (const count_case& c : cases) {
    // The 0x7F filler would change the result if more than the first two bytes were read.
    const std::uint8_t header[4] = {c.low, c.high, 0x7F, 0x7F};
    EXPECT_EQ(record_count(header), c.count);
  }
}

}  // namespace
}  // namespace v3
