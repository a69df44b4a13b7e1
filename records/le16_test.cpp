/*
 * Holds the 16-bit helpers to literal bytes as well as to each other, so a write and a read that
 * both swapped the bytes would still fail.
 */
#include "records/le16.h"

#include <gtest/gtest.h>

namespace v3 {
namespace {

struct le16_case {
  std::uint16_t value;
  std::uint8_t low;
  std::uint8_t high;
};

constexpr le16_case le16_cases[] = {
    {0x0000, 0x00, 0x00}, {0x0001, 0x01, 0x00}, {0x00FF, 0xFF, 0x00}, {0x0100, 0x00, 0x01},
    {0x1234, 0x34, 0x12}, {0x7FFF, 0xFF, 0x7F}, {0x8000, 0x00, 0x80}, {0xFFFF, 0xFF, 0xFF},
};

TEST(Le16, WritesAndReadsLeastSignificantByteFirst) {
  for (const le16_case& c : le16_cases) {
    // No case stores 0xAA, so a byte that put_le16 left unwritten would show up too.
    std::uint8_t bytes[3] = {0xAA, 0xAA, 0xAA};
    put_le16(bytes, c.value);
    EXPECT_EQ(bytes[0], c.low) << c.value;
    EXPECT_EQ(bytes[1], c.high) << c.value;
    EXPECT_EQ(bytes[2], 0xAA) << "wrote past the field for " << c.value;
    EXPECT_EQ(get_le16(bytes), c.value);
  }
}

TEST(Le16, SignedReadIsTwosComplement) {
  const std::uint8_t minus_one[] = {0xFF, 0xFF};
  const std::uint8_t lowest[] = {0x00, 0x80};
  const std::uint8_t highest[] = {0xFF, 0x7F};
  // Low byte first this is 0xFFE2, or 65506, and 65506 - 65536 = -30.
  const std::uint8_t minus_thirty[] = {0xE2, 0xFF};
  EXPECT_EQ(get_le16_signed(minus_one), -1);
  EXPECT_EQ(get_le16_signed(lowest), -32768);
  EXPECT_EQ(get_le16_signed(highest), 32767);
  EXPECT_EQ(get_le16_signed(minus_thirty), -30);
}

}  // namespace
}  // namespace v3
