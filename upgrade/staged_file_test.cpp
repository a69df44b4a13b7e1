#include "upgrade/staged_file.h"

#include <gtest/gtest.h>

#if !defined(_WIN32)
#include <unistd.h>
#endif

#include <cstdio>
#include <filesystem>
#include <iostream>
#include <string>
#include <vector>

#include "platform/new_file.h"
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
  staged_file staged;
  if (begin_staged_file(temp.c_str(), old, staged) != begin_result::begun) {
    (void)std::fclose(old_file);
    return nullptr;
  }
  std::FILE* file = staged.file;
  if (file != nullptr &&
      (std::fputs("records", file) < 0 || !seal_with_owner_mode_and_acl(file, old_file, old))) {
    abandon_staged_file(file, temp.c_str());
    file = nullptr;
  }
  (void)std::fclose(old_file);
  return file;
}

// Gives the file `path` to a user other than the runner (root only; never
// on Windows, where files have no owners here).
void give_away(const std::string& path) {
#if defined(_WIN32)
  (void)path;
  FAIL() << "no file can be given away here";
#else
  ASSERT_EQ(chown(path.c_str(), 4242, 4242), 0) << path;
#endif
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

// The leftover rule, case by case: what stands under the temporary name goes
// only when it is the runner's or the old file's owner's, and never when it
// is the old file itself under a second name. A link goes itself, never
// what it leads to. The cases of another user's file need root, to give a
// file away; Windows has no owners here, and no symbolic links without a
// right the tests do not have.
TEST(StagedFile, LeftoverGoesOnlyWhereTheRuleLetsIt) {
  enum class leftover { none, own_file, others_file, old_file_linked, link_to_old_file, live_file };
  struct leftover_case {
    leftover there;
    bool with_old;       // an old file stands under its name
    bool old_is_others;  // the old file belongs to another user
    bool removed;        // nothing is left under the temporary name
    const char* why;
  };
  const leftover_case cases[] = {
      {leftover::none, true, false, true, "nothing there"},
      {leftover::own_file, true, false, true, "the runner's own, beside an old file"},
      {leftover::own_file, false, false, true, "the runner's own, no old file"},
      {leftover::others_file, true, false, false, "another user's, the old file the runner's"},
      {leftover::others_file, true, true, true, "the old file's owner's"},
      {leftover::others_file, false, false, false, "another user's, no old file"},
      {leftover::old_file_linked, true, false, false, "the old file under a second name"},
      {leftover::old_file_linked, true, true, false, "the old file of another user, linked"},
      {leftover::link_to_old_file, true, false, true, "a link to the old file, itself"},
      {leftover::live_file, true, false, false, "a live run's file, marked"},
  };
#if defined(_WIN32)
  const bool owners_given = false;
  const bool symbolic_links = false;
#else
  const bool owners_given = geteuid() == 0;
  const bool symbolic_links = true;
#endif
  std::FILE* live = nullptr;  // the live run's file, open while its case runs
  for (const leftover_case& c : cases) {
    SCOPED_TRACE(c.why);
    if (!owners_given && (c.there == leftover::others_file || c.old_is_others)) {
      std::cout << "case not run here: " << c.why << " (no file can be given away)\n";
      continue;
    }
    if (!symbolic_links && c.there == leftover::link_to_old_file) {
      std::cout << "case not run here: " << c.why << " (no symbolic links)\n";
      continue;
    }
    const auto& [folder, temp, v3] = staged_names();
    folder.write("OLD.DAT", {4, 5, 6});
    const std::string old_path = (folder / "OLD.DAT").string();
    if (c.old_is_others) {
      ASSERT_NO_FATAL_FAILURE(give_away(old_path));
    }
    switch (c.there) {
      case leftover::none:
        break;
      case leftover::own_file:
        folder.write("V3.TMP", {1});
        break;
      case leftover::others_file:
        folder.write("V3.TMP", {1});
        ASSERT_NO_FATAL_FAILURE(give_away(temp));
        break;
      case leftover::old_file_linked:
        fs::create_hard_link(old_path, temp);
        break;
      case leftover::link_to_old_file:
        fs::create_symlink("OLD.DAT", temp);
        break;
      case leftover::live_file:
        live = platform::create_new_file(temp.c_str());
        ASSERT_NE(live, nullptr);
        ASSERT_TRUE(platform::mark_live(live));
        break;
    }
    platform::file_status old;
    ASSERT_EQ(platform::examine_file(old_path.c_str(), old), platform::name_status::present);
    const platform::removal made = remove_leftover(temp.c_str(), c.with_old ? &old : nullptr);
    EXPECT_EQ(made, c.removed                        ? platform::removal::freed
                    : c.there == leftover::live_file ? platform::removal::live
                                                     : platform::removal::kept);
    EXPECT_EQ(folder.exists("V3.TMP"), !c.removed);
    EXPECT_EQ(folder.read("OLD.DAT"), (testing::bytes{4, 5, 6}));
    if (live != nullptr) {
      // Its mark ends with its close: then it is a leftover like any other.
      EXPECT_TRUE(platform::marked_live(temp.c_str()));
      (void)std::fclose(live);
      live = nullptr;
      EXPECT_FALSE(platform::marked_live(temp.c_str()));
      EXPECT_EQ(remove_leftover(temp.c_str(), &old), platform::removal::freed);
    }
  }
}

// Only a regular file that is the final file under a second name is taken
// for what a move by link cut short leaves; any other file under the
// temporary name, and the final file, stay. On Windows, where the move is
// never by link, a second name stays too.
TEST(StagedFile, OnlyASecondNameOfTheFinalFileGoes) {
  enum class under_temp { nothing, second_name, other_file, link_to_final, second_name_of_link };
  struct second_case {
    under_temp there;
    bool removed;
    const char* why;
  };
  const second_case cases[] = {
      {under_temp::nothing, false, "nothing there"},
      {under_temp::second_name, true, "a second name of the final file"},
      {under_temp::other_file, false, "another file"},
      {under_temp::link_to_final, false, "a symbolic link to the final file"},
      {under_temp::second_name_of_link, false,
       "a second name of a symbolic link under the final name, no regular file"},
  };
#if defined(_WIN32)
  const bool moves_by_link = false;
#else
  const bool moves_by_link = true;
#endif
  for (const second_case& c : cases) {
    SCOPED_TRACE(c.why);
    const bool symbolic =
        c.there == under_temp::link_to_final || c.there == under_temp::second_name_of_link;
    if (!moves_by_link && symbolic) {
      std::cout << "case not run here: " << c.why << " (no symbolic links)\n";
      continue;
    }
    const auto& [folder, temp, v3] = staged_names();
    folder.write(c.there == under_temp::second_name_of_link ? "V3.REAL" : "V3.DAT", {1, 2, 3});
    switch (c.there) {
      case under_temp::second_name_of_link:
        fs::create_symlink("V3.REAL", v3);
        fs::create_hard_link(v3, temp);  // the link itself: link(2) follows none
        ASSERT_TRUE(fs::is_symlink(temp));
        break;
      case under_temp::nothing:
        break;
      case under_temp::second_name:
        fs::create_hard_link(v3, temp);
        break;
      case under_temp::other_file:
        folder.write("V3.TMP", {1, 2, 3});
        break;
      case under_temp::link_to_final:
        fs::create_symlink("V3.DAT", temp);
        break;
    }
    remove_second_name(temp.c_str(), v3.c_str());
    const bool removed = c.removed && moves_by_link;
    EXPECT_EQ(folder.exists("V3.TMP"), c.there != under_temp::nothing && !removed);
    EXPECT_EQ(folder.read(c.there == under_temp::second_name_of_link ? "V3.REAL" : "V3.DAT"),
              (testing::bytes{1, 2, 3}));
  }
}

}  // namespace
}  // namespace v3
