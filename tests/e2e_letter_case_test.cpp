// End-to-end tests of data folders from DOS and Windows media, whose file
// names may be in any letter case: each case runs the program in a fresh
// folder and is judged by the exact output and by the whole folder after it.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <ostream>
#include <string>
#include <vector>

#include "tests/e2e_support.h"
#include "tools/sample_data.h"

namespace v3::testing {
namespace {

// Why a case does not run against the Windows build, which runs under wine.
constexpr const char* case_variants =
    "a Windows file system cannot hold two names that differ only in letter case, and wine looks "
    "a name up in any case itself, so what such a folder gives there is wine's choice";

struct named_file {
  std::string name;
  bytes contents;
};
using folder_files = std::vector<named_file>;

struct letter_case {
  const char* what;
  folder_files before;  // the folder the program runs in
  std::string out;      // exactly what it prints
  folder_files made;    // what the run adds to the folder: with `before`, all it holds afterwards
  const char* windows_skip = nullptr;  // why the Windows build cannot run this case
};

void PrintTo(const letter_case& c, std::ostream* os) {
  *os << c.what;
}

// Two different files of each kind, and the V3 files of the first of each.
const bytes teams = sample_team_file(3);
const bytes other_teams = sample_team_file(5);
const bytes players = sample_player_file(4);
const bytes other_players = sample_player_file(6);

const letter_case letter_cases[] = {
    {"LowerCaseOldFiles",
     {{"team.dat", teams}, {"player.dat", players}},
     converting(3) + converting(4),
     {{"TEAMV3.DAT", expected_teams(teams)}, {"PLAYERV3.DAT", expected_players(players)}}},
    {"MixedCaseOldFiles",
     {{"Team.Dat", teams}, {"Player.dat", players}},
     converting(3) + converting(4),
     {{"TEAMV3.DAT", expected_teams(teams)}, {"PLAYERV3.DAT", expected_players(players)}}},
    {"ExactNameIsUsedBesideAnotherCase",
     {{"TEAM.DAT", teams},
      {"team.dat", other_teams},
      {"Player.dat", other_players},
      {"PLAYER.DAT", players}},
     converting(3) + converting(4),
     {{"TEAMV3.DAT", expected_teams(teams)}, {"PLAYERV3.DAT", expected_players(players)}},
     case_variants},
    {"TwoTeamFilesAndNoExactName",
     {{"Team.dat", other_teams}, {"team.dat", teams}, {"PLAYER.DAT", players}},
     "TEAM.DAT is ambiguous: team.dat, Team.dat - not converted.\n" + converting(4),
     {{"PLAYERV3.DAT", expected_players(players)}},
     case_variants},
    {"ThreePlayerFilesAndNoExactName",
     {{"TEAM.DAT", teams},
      {"PLAYER.dat", players},
      {"player.dat", players},
      {"Player.dat", other_players}},
     converting(3) +
         "PLAYER.DAT is ambiguous: player.dat, Player.dat, PLAYER.dat - not converted.\n",
     {{"TEAMV3.DAT", expected_teams(teams)}},
     case_variants},
    // The team pass as after a conversion on DOS of TEAM.DAT alone; the player
    // files as a whole folder copied in lower case.
    {"LowerCaseV3Files",
     {{"TEAM.DAT", teams},
      {"teamv3.dat", {1, 2, 3}},
      {"player.dat", players},
      {"playerv3.dat", {}}},
     "TEAMV3.DAT found - conversion already done.\n"
     "PLAYERV3.DAT found - conversion already done.\n",
     {}},
    {"MixedCaseV3FileOfThePlayerPass",
     {{"TEAM.DAT", teams}, {"PLAYER.DAT", players}, {"PlayerV3.Dat", expected_players(players)}},
     converting(3) + "PLAYERV3.DAT found - conversion already done.\n",
     {{"TEAMV3.DAT", expected_teams(teams)}}},
    {"NamesThatOnlyLookAlike",
     {{"team.dat.bak", teams}, {"TEAM.DA", teams}, {"PLAYER.DAT", players}, {"playerv3", {}}},
     "Can't open team.dat\n" + converting(4),
     {{"PLAYERV3.DAT", expected_players(players)}}},
};

class LetterCase : public ::testing::TestWithParam<letter_case> {};

TEST_P(LetterCase, FolderAndOutput) {
  const letter_case& c = GetParam();
  if (windows_program() && c.windows_skip != nullptr) GTEST_SKIP() << c.windows_skip;
  test_folder folder;
  for (const named_file& file : c.before) folder.write(file.name, file.contents);

  EXPECT_EQ(run_in(folder).out, c.out);

  folder_files after = c.before;
  after.insert(after.end(), c.made.begin(), c.made.end());
  std::sort(after.begin(), after.end(),
            [](const named_file& a, const named_file& b) { return a.name < b.name; });
  names expected_names;
  for (const named_file& file : after) expected_names.push_back(file.name);
  ASSERT_EQ(folder.names(), expected_names);
  for (const named_file& file : after) {
    const bytes actual = folder.read(file.name);
    EXPECT_TRUE(actual == file.contents)
        << file.name << " holds " << actual.size() << " bytes, not the " << file.contents.size()
        << " expected";
  }
}

INSTANTIATE_TEST_SUITE_P(Folders, LetterCase, ::testing::ValuesIn(letter_cases),
                         [](const ::testing::TestParamInfo<letter_case>& info) {
                           return std::string(info.param.what);
                         });

// A link under a name of another case is what a link under the exact name
// is: the old file behind it is read, and a V3 name that is a link counts as
// present even when it leads nowhere.
TEST(LetterCaseLinks, LinksUnderMatchingNames) {
  if (windows_program()) GTEST_SKIP() << posix_links;
  test_folder folder;
  folder.write("teams.bin", teams);
  std::filesystem::create_symlink("teams.bin", folder / "team.dat");
  folder.write("PLAYER.DAT", players);
  std::filesystem::create_symlink("nowhere.dat", folder / "playerv3.dat");

  EXPECT_EQ(run_in(folder).out, converting(3) + "PLAYERV3.DAT found - conversion already done.\n");
  EXPECT_EQ(folder.names(),
            (names{"PLAYER.DAT", "TEAMV3.DAT", "playerv3.dat", "team.dat", "teams.bin"}));
  EXPECT_EQ(folder.read("TEAMV3.DAT"), expected_teams(teams));
  EXPECT_FALSE(std::filesystem::is_symlink(folder / "TEAMV3.DAT"));
  EXPECT_EQ(folder.read("teams.bin"), teams);
  EXPECT_EQ(std::filesystem::read_symlink(folder / "playerv3.dat"), "nowhere.dat");
}

}  // namespace
}  // namespace v3::testing
