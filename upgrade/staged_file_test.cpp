#include "upgrade/staged_file.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <random>
#include <string>

namespace v3 {
namespace {

namespace fs = std::filesystem;

fs::path new_scratch_path() {
  std::random_device entropy;
  fs::path path = fs::temp_directory_path() / ("v3upgrade-staged-" + std::to_string(entropy()));
  fs::create_directory(path);
  return path;
}

// A new empty folder under the system's temporary folder, removed when the object goes.
class scratch_folder {
 public:
  scratch_folder() : path_(new_scratch_path()) {}
  ~scratch_folder() {
    std::error_code error;
    fs::remove_all(path_, error);
  }
  scratch_folder(const scratch_folder&) = delete;
  scratch_folder& operator=(const scratch_folder&) = delete;

  std::string operator/(const char* name) const { return (path_ / name).string(); }

 private:
  fs::path path_;
};

std::string contents(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

TEST(StagedFile, CommittedFileStandsCompleteUnderItsFinalName) {
  const scratch_folder folder;
  std::FILE* file = begin_staged_file((folder / "V3.TMP").c_str());
  ASSERT_NE(file, nullptr);
  ASSERT_GE(std::fputs("records", file), 0);
  EXPECT_EQ(commit_staged_file(file, (folder / "V3.TMP").c_str(), (folder / "V3.DAT").c_str()),
            commit_result::committed);
  EXPECT_EQ(contents(folder / "V3.DAT"), "records");
  EXPECT_FALSE(fs::exists(folder / "V3.TMP"));
}

// Whatever appeared under the final name while the file was written stays
// as it is, and the temporary file goes.
TEST(StagedFile, NothingUnderTheFinalNameIsReplaced) {
  for (const bool folder_in_the_way : {false, true}) {
    SCOPED_TRACE(folder_in_the_way ? "a folder" : "a file");
    const scratch_folder folder;
    if (folder_in_the_way) {
      fs::create_directory(folder / "V3.DAT");
      std::ofstream(folder / "V3.DAT/keep") << "kept";
    } else {
      std::ofstream(folder / "V3.DAT") << "kept";
    }
    std::FILE* file = begin_staged_file((folder / "V3.TMP").c_str());
    ASSERT_NE(file, nullptr);
    ASSERT_GE(std::fputs("records", file), 0);
    EXPECT_EQ(commit_staged_file(file, (folder / "V3.TMP").c_str(), (folder / "V3.DAT").c_str()),
              commit_result::target_taken);
    EXPECT_FALSE(fs::exists(folder / "V3.TMP"));
    EXPECT_EQ(contents(folder_in_the_way ? folder / "V3.DAT/keep" : folder / "V3.DAT"), "kept");
  }
}

// A stream whose bytes cannot be made durable: the null device takes the
// bytes but refuses to sync them. Nothing may then be renamed into place.
TEST(StagedFile, FailedSyncLeavesNoTemporaryFileAndRenamesNothing) {
#if defined(_WIN32)
  GTEST_SKIP() << "the null device of this system is not a file stream that refuses to sync";
#else
  const scratch_folder folder;
  std::ofstream(folder / "V3.TMP") << "written so far";
  std::FILE* file = std::fopen("/dev/null", "wb");
  ASSERT_NE(file, nullptr);
  ASSERT_GE(std::fputs("records", file), 0);
  EXPECT_EQ(commit_staged_file(file, (folder / "V3.TMP").c_str(), (folder / "V3.DAT").c_str()),
            commit_result::failed);
  EXPECT_FALSE(fs::exists(folder / "V3.TMP"));
  EXPECT_FALSE(fs::exists(folder / "V3.DAT"));
#endif
}

}  // namespace
}  // namespace v3
