#include "upgrade/staged_file.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "tests/test_folder.h"

namespace v3 {
namespace {

namespace fs = std::filesystem;

using testing::test_folder;

TEST(StagedFile, CommittedFileStandsCompleteUnderItsFinalName) {
  const test_folder folder;
  const std::string temp = (folder / "V3.TMP").string();
  const std::string v3 = (folder / "V3.DAT").string();
  std::FILE* file = begin_staged_file(temp.c_str());
  ASSERT_NE(file, nullptr);
  ASSERT_GE(std::fputs("records", file), 0);
  EXPECT_EQ(commit_staged_file(file, temp.c_str(), v3.c_str()), commit_result::committed);
  EXPECT_EQ(folder.read("V3.DAT"), (testing::bytes{'r', 'e', 'c', 'o', 'r', 'd', 's'}));
  EXPECT_EQ(folder.names(), std::vector<std::string>{"V3.DAT"});
}

// Whatever appeared under the final name while the file was written stays
// as it is, and the temporary file goes.
TEST(StagedFile, NothingUnderTheFinalNameIsReplaced) {
  for (const bool folder_in_the_way : {false, true}) {
    SCOPED_TRACE(folder_in_the_way ? "a folder" : "a file");
    const test_folder folder;
    const std::string temp = (folder / "V3.TMP").string();
    const std::string v3 = (folder / "V3.DAT").string();
    if (folder_in_the_way) {
      ASSERT_TRUE(fs::create_directory(v3));
      folder.write("V3.DAT/keep", {1, 2, 3});
    } else {
      folder.write("V3.DAT", {1, 2, 3});
    }
    std::FILE* file = begin_staged_file(temp.c_str());
    ASSERT_NE(file, nullptr);
    ASSERT_GE(std::fputs("records", file), 0);
    EXPECT_EQ(commit_staged_file(file, temp.c_str(), v3.c_str()), commit_result::target_taken);
    EXPECT_EQ(folder.names(), std::vector<std::string>{"V3.DAT"});
    EXPECT_EQ(folder.read(folder_in_the_way ? "V3.DAT/keep" : "V3.DAT"), (testing::bytes{1, 2, 3}));
  }
}

// A stream whose bytes cannot be made durable: the null device takes the
// bytes but refuses to sync them. Nothing may then be renamed into place.
TEST(StagedFile, FailedSyncLeavesNoTemporaryFileAndRenamesNothing) {
#if defined(_WIN32)
  GTEST_SKIP() << "the null device of this system is not a file stream that refuses to sync";
#else
  const test_folder folder;
  const std::string temp = (folder / "V3.TMP").string();
  const std::string v3 = (folder / "V3.DAT").string();
  folder.write("V3.TMP", {1, 2, 3});  // written so far
  std::FILE* file = std::fopen("/dev/null", "wb");
  ASSERT_NE(file, nullptr);
  ASSERT_GE(std::fputs("records", file), 0);
  EXPECT_EQ(commit_staged_file(file, temp.c_str(), v3.c_str()), commit_result::failed);
  EXPECT_EQ(folder.names(), std::vector<std::string>{});
#endif
}

}  // namespace
}  // namespace v3
