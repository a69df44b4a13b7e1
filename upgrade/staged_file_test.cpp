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

// A scratch folder and the two names of a staged file in it.
struct staged_names {
  test_folder folder;
  std::string temp = (folder / "V3.TMP").string();
  std::string v3 = (folder / "V3.DAT").string();
};

// Begins the staged file `temp`, writes "records" into it and seals it with
// the owner and permissions of a file of the runner's; nullptr when any step
// fails.
std::FILE* begin_with_records(const std::string& temp) {
  const test_folder elsewhere;
  std::FILE* old_file = elsewhere.stream("OLD.DAT");
  if (old_file == nullptr) return nullptr;
  platform::file_status old;
  old.mode = 0600;
  std::FILE* file = begin_staged_file(temp.c_str(), old);
  if (file != nullptr &&
      (std::fputs("records", file) < 0 || !seal_staged_file(file, old_file, old))) {
    abandon_staged_file(file, temp.c_str());
    file = nullptr;
  }
  (void)std::fclose(old_file);
  return file;
}

TEST(StagedFile, CommittedFileStandsCompleteUnderItsFinalName) {
  const auto& [folder, temp, v3] = staged_names();
  std::FILE* file = begin_with_records(temp);
  ASSERT_NE(file, nullptr);
  EXPECT_EQ(commit_staged_file(file, temp.c_str(), v3.c_str()), commit_result::committed);
  EXPECT_EQ(folder.read("V3.DAT"), (testing::bytes{'r', 'e', 'c', 'o', 'r', 'd', 's'}));
  EXPECT_EQ(folder.names(), std::vector<std::string>{"V3.DAT"});
}

// Whatever appeared under the final name while the file was written stays
// as it is, and the temporary file goes.
TEST(StagedFile, NothingUnderTheFinalNameIsReplaced) {
  for (const bool folder_in_the_way : {false, true}) {
    SCOPED_TRACE(folder_in_the_way ? "a folder" : "a file");
    const auto& [folder, temp, v3] = staged_names();
    if (folder_in_the_way) {
      ASSERT_TRUE(fs::create_directory(v3));
      folder.write("V3.DAT/keep", {1, 2, 3});
    } else {
      folder.write("V3.DAT", {1, 2, 3});
    }
    std::FILE* file = begin_with_records(temp);
    ASSERT_NE(file, nullptr);
    EXPECT_EQ(commit_staged_file(file, temp.c_str(), v3.c_str()), commit_result::target_taken);
    EXPECT_EQ(folder.names(), std::vector<std::string>{"V3.DAT"});
    EXPECT_EQ(folder.read(folder_in_the_way ? "V3.DAT/keep" : "V3.DAT"), (testing::bytes{1, 2, 3}));
  }
}

// Another run that could not see the claim may put a file of its own under
// the temporary name. Neither a commit nor an abandon may then move or
// remove it. (A failed sync of the temporary file itself is in the fault
// injection test, which can make the system refuse it.)
TEST(StagedFile, TemporaryNameTakenOverIsLeftAlone) {
#if defined(_WIN32)
  GTEST_SKIP() << "a file open on Windows keeps its name until it is closed, so no other file "
                  "can take it over";
#else
  for (const bool commit : {true, false}) {
    SCOPED_TRACE(commit ? "commit" : "abandon");
    const auto& [folder, temp, v3] = staged_names();
    std::FILE* file = begin_with_records(temp);
    ASSERT_NE(file, nullptr);
    ASSERT_TRUE(fs::remove(temp));
    folder.write("V3.TMP", {1, 2, 3});  // the other run's
    if (commit) {
      EXPECT_EQ(commit_staged_file(file, temp.c_str(), v3.c_str()), commit_result::taken_over);
    } else {
      abandon_staged_file(file, temp.c_str());
    }
    EXPECT_EQ(folder.names(), std::vector<std::string>{"V3.TMP"});
    EXPECT_EQ(folder.read("V3.TMP"), (testing::bytes{1, 2, 3}));
  }
#endif
}

}  // namespace
}  // namespace v3
