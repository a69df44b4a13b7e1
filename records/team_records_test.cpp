/*
 * Checks the team block against a separate reference copy, and the upgrades against old records
 * filled with a byte pattern. Buffers start zeroed or filled with a marker, so that a write
 * outside the expected range can be seen. The data record tests write the block before the
 * upgrade, which must leave it whole.
 */
#include "records/team_records.h"

#include <gtest/gtest.h>

#include <array>
#include <cstring>

#include "tests/published_team_block.h"

namespace v3 {
namespace {

constexpr const auto& expected_block = testing::published_team_block;

std::array<std::uint8_t, team_old_record_size> patterned_old_record(std::uint8_t seed) {
  std::array<std::uint8_t, team_old_record_size> record{};
  // Steps of 7 wrap modulo 256, so neighbouring bytes differ and a copy shifted by one byte is
  // noticed: seed 3 gives 3, 10, 17.
  for (std::size_t i = 0; i < record.size(); ++i)
    record[i] = static_cast<std::uint8_t>(seed + i * 7);
  return record;
}

TEST(TeamRecords, BlockIsWrittenAndItsGapsLeftAlone) {
  std::array<std::uint8_t, team_v3_record_size> v3{};
  write_team_block(v3.data());
  for (std::size_t i = 0; i < expected_block.size(); ++i) {
    EXPECT_EQ(v3[team_block_offset + i], expected_block[i])
        << "at offset " << team_block_offset + i;
  }
  for (std::size_t i = 0; i < team_block_offset; ++i) ASSERT_EQ(v3[i], 0) << "wrote offset " << i;

  // Bytes 562, 565 and 569 are not written: they keep what the buffer held.
  std::array<std::uint8_t, team_v3_record_size> filled{};
  // The zeroed buffer above cannot tell a gap left alone from one written with zero; 0xEE can.
  filled.fill(0xEE);
  write_team_block(filled.data());
  for (std::size_t i = team_block_offset; i < team_v3_record_size; ++i) {
    const bool gap = i == 562 || i == 565 || i == 569;
    EXPECT_EQ(filled[i], gap ? 0xEE : expected_block[i - team_block_offset]) << "at offset " << i;
  }
}

TEST(TeamRecords, HeaderKeepsBytes0To494AndAZeroBlock) {
  auto old = patterned_old_record(3);
  old[495] = 0x5A;  // carried nowhere
  std::array<std::uint8_t, team_v3_record_size> v3{};
  upgrade_team_header(old.data(), v3.data());
  EXPECT_EQ(std::memcmp(v3.data(), old.data(), team_kept_size), 0);
  // A copy of all 496 old bytes would leave 0x5A at offset 495 and fail here.
  for (std::size_t i = team_block_offset; i < team_v3_record_size; ++i) EXPECT_EQ(v3[i], 0) << i;
}

TEST(TeamRecords, DataRecordKeepsBytes0To494AndTheWrittenBlock) {
  std::array<std::uint8_t, team_v3_record_size> v3{};
  upgrade_team_header(patterned_old_record(1).data(), v3.data());
  write_team_block(v3.data());
  // All three records go through the same buffer, with the block written only once before them, so
  // each upgrade must replace all the kept bytes of the record before it and leave the block
  // alone.
  for (std::uint8_t seed : {11, 97, 200}) {
    const auto old = patterned_old_record(seed);
    upgrade_team_data(old.data(), v3.data());
    EXPECT_EQ(std::memcmp(v3.data(), old.data(), team_kept_size), 0);
    EXPECT_EQ(
        std::memcmp(v3.data() + team_block_offset, expected_block.data(), expected_block.size()),
        0);
  }
}

TEST(TeamRecords, Byte495OfAnOldRecordMakesNoDifference) {
  auto first = patterned_old_record(42);
  auto second = first;
  // The two old records differ in this byte only, so any use of it would make the V3 records
  // differ.
  first[495] = 0x00;
  second[495] = 0xFF;
  std::array<std::uint8_t, team_v3_record_size> v3_first{};
  std::array<std::uint8_t, team_v3_record_size> v3_second{};
  write_team_block(v3_first.data());
  write_team_block(v3_second.data());
  upgrade_team_data(first.data(), v3_first.data());
  upgrade_team_data(second.data(), v3_second.data());
  EXPECT_EQ(v3_first, v3_second);
}

}  // namespace
}  // namespace v3
