/*
 * Checks the generated files through their sizes, their count words and the time texts read back
 * from the raw bytes.
 */
#include "tools/sample_data.h"

#include <gtest/gtest.h>

#include <string_view>

#include "records/le16.h"
#include "records/player_records.h"
#include "records/team_records.h"

namespace v3 {
namespace {

TEST(SampleData, FilesHoldTheirCountOfRecords) {
  // 1 is a file of the header alone, and 32767 is the largest count allowed.
  for (int records : {1, 2, 40, 32767}) {
    const auto teams = sample_team_file(records);
    const auto players = sample_player_file(records);
    EXPECT_EQ(teams.size(), static_cast<std::size_t>(records) * team_old_record_size);
    EXPECT_EQ(players.size(), static_cast<std::size_t>(records) * player_record_size);
    EXPECT_EQ(get_le16(teams.data()), records);
    EXPECT_EQ(get_le16(players.data()), records);
  }
}

TEST(SampleData, PlayerTimeTextsAreShortMinutesAndSeconds) {
  const auto players = sample_player_file(200);
  for (std::size_t n = 2; n <= 200; ++n) {
    const char* record =
        reinterpret_cast<const char*>(players.data()) + (n - 1) * player_record_size;
    for (const time_field& field : player_time_fields) {
      const std::string_view text(record + field.text_offset, 6);
      // Without a NUL in the 6 bytes, find gives npos and the upper bound below fails. Both bounds
      // must stop the test before text[length - 3] is read: "5:07" has its colon at 4 - 3 = 1.
      const std::size_t length = text.find('\0');
      ASSERT_GE(length, 4u) << "record " << n;
      ASSERT_LE(length, 5u) << "record " << n;
      ASSERT_EQ(text[length - 3], ':') << "record " << n;
    }
  }
}

// Fails if generator state were ever carried over from one call to the next.
TEST(SampleData, SameArgumentsGiveTheSameBytes) {
  EXPECT_EQ(sample_team_file(50), sample_team_file(50));
  EXPECT_EQ(sample_player_file(50), sample_player_file(50));
}

}  // namespace
}  // namespace v3
