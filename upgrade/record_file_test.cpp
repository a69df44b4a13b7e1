#include "upgrade/record_file.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "tests/test_folder.h"

namespace v3 {
namespace {

// A new file in `folder` holding `size` bytes, read from its start.
std::FILE* file_holding(const testing::test_folder& folder, std::size_t size) {
  std::FILE* file = folder.stream("records-" + std::to_string(size));
  if (file == nullptr) return nullptr;
  for (std::size_t i = 0; i < size; ++i) std::fputc(static_cast<int>(i % 251), file);
  std::rewind(file);
  return file;
}

// Blocks of several records from a file cut at every length: each block
// holds the records in order, a block that comes up short says so, and the
// records before the cut are all there.
TEST(RecordFile, ReadsBlocksOfWholeRecordsOfAFileCutAtEveryLength) {
  constexpr std::size_t size = 7;
  for (std::size_t per_block : {1, 2, 3, 5}) {
    const testing::test_folder folder;
    for (std::size_t length = 0; length <= 12 * size; ++length) {
      SCOPED_TRACE("blocks of " + std::to_string(per_block) + ", length " + std::to_string(length));
      std::FILE* file = file_holding(folder, length);
      ASSERT_NE(file, nullptr);
      std::vector<std::uint8_t> block(per_block * size);
      std::size_t whole = 0;
      block_read got{};
      do {
        got = read_records(file, block.data(), size, per_block);
        for (std::size_t i = 0; i < got.records; ++i, ++whole) {
          EXPECT_EQ(block[i * size], (whole * size) % 251);
          EXPECT_EQ(block[i * size + size - 1], (whole * size + size - 1) % 251);
        }
      } while (got.next == read_result::whole);
      EXPECT_EQ(got.next, read_result::end_of_file);
      EXPECT_LT(got.records, per_block);
      EXPECT_EQ(whole, length / size);
      std::fclose(file);
    }
  }
}

TEST(RecordFile, ReadErrorIsNotTheEndOfTheFile) {
  // Reading a write-only stream fails with an error, not an end of file.
  const testing::test_folder folder;
  std::FILE* file = folder.stream("records");
  ASSERT_NE(file, nullptr);
  std::FILE* write_only = std::freopen(nullptr, "wb", file);
  if (write_only == nullptr) GTEST_SKIP() << "the system cannot reopen a temporary file";
  std::uint8_t record[8];
  const block_read got = read_records(write_only, record, sizeof record, 1);
  EXPECT_EQ(got.records, 0u);
  EXPECT_EQ(got.next, read_result::error);
  std::fclose(write_only);
}

TEST(RecordFile, WritesExactlyTheRecordsGiven) {
  const testing::test_folder folder;
  std::FILE* file = folder.stream("records");
  ASSERT_NE(file, nullptr);
  const std::uint8_t records[6] = {1, 2, 3, 4, 5, 6};
  EXPECT_TRUE(write_record(file, records, 2));
  EXPECT_TRUE(write_records(file, records, 2, 3));
  EXPECT_TRUE(write_records(file, records, 2, 0));
  std::rewind(file);
  std::vector<std::uint8_t> back(16);
  back.resize(std::fread(back.data(), 1, back.size(), file));
  EXPECT_EQ(back, (std::vector<std::uint8_t>{1, 2, 1, 2, 3, 4, 5, 6}));
  std::fclose(file);
}

}  // namespace
}  // namespace v3
