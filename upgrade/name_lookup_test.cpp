/*
 * Checks how a wanted file name is matched against the names of a folder when letter case may
 * differ: the comparison of two names, the order of a listing, and the verdict of a search. Most
 * tests hand names to a name_search directly and need no disk; the last one writes files, enters
 * their folder and lets search_current_folder supply the names. A search is made with the wanted
 * name, then given names through consider, then asked through any_match or choice.
 */
#include "upgrade/name_lookup.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "tests/test_folder.h"

namespace v3 {
namespace {

using names = std::vector<std::string>;

// The choice of `wanted` among `folder`, its names given one at a time.
name_choice choose_among(std::string_view wanted, const names& folder) {
  // A fresh search for each call keeps the names of one case out of the next.
  name_search search(wanted);
  for (const std::string& name : folder) search.consider(name);
  return search.choice();
}

TEST(SameNameIgnoringCase, OnlyAsciiLettersMatchTheirOtherCase) {
  struct pair_case {
    std::string a, b;
    bool same;
    const char* why;
  };
  // "@" and "`" differ by 0x20 exactly as "A" and "a" do, so a comparison that merely ignored that
  // bit would pass the letter rows and fail this one. The row with a NUL gives its length, 3,
  // because a string made from the bare literal would end at the NUL.
  const pair_case cases[] = {
      {"TEAM.DAT", "TEAM.DAT", true, "the same bytes"},
      {"TEAM.DAT", "team.dat", true, "all lower case"},
      {"TEAM.DAT", "tEaM.dAt", true, "mixed case"},
      {"", "", true, "both empty"},
      {"TEAMV3.DAT", "teamv3.dat", true, "digits match themselves"},
      {"TEAM.DAT", "TEAM.DA", false, "one is shorter"},
      {"TEAM.DAT", "TEAM.DAT ", false, "a trailing space"},
      {"TEAM.DAT", "TEAM_DAT", false, "another byte"},
      {"@", "`", false, "0x40 and 0x60 are not letters"},
      {"[]^", "{}~", false, "0x5B-0x5E and 0x7B-0x7E are not letters"},
      {"\xC4", "\xE4", false, "Latin-1 upper and lower a-umlaut: above 0x7F"},
      {"TEAM\xC4.DAT", "team\xE4.dat", false, "a byte above 0x7F amid letters"},
      {"TEAM\xC4.DAT", "team\xC4.dat", true, "a byte above 0x7F matches itself"},
      {"\xC3\x84", "\xC3\xA4", false, "UTF-8 upper and lower a-umlaut"},
      {std::string("A\0B", 3), std::string("a\0b", 3), true, "a NUL matches itself"},
  };
  for (const pair_case& c : cases) {
    SCOPED_TRACE(c.why);
    EXPECT_EQ(same_name_ignoring_case(c.a, c.b), c.same);
    // The answer must not depend on which name comes first; swapping them also puts the shorter
    // name on either side.
    EXPECT_EQ(same_name_ignoring_case(c.b, c.a), c.same);
  }
}

TEST(ListedBefore, IgnoresCaseThenPutsLowerCaseFirst) {
  // Case counts only when the names are otherwise equal: "TEAM.DA" precedes "team.dat" because it
  // is shorter, although it is upper case. Between "Player.dat" and "PLAYER.dat" the second letter
  // decides, "l" before "L". Bytes above 0x7F come last, so they must be compared as unsigned
  // values.
  const names sorted = {"player.dat", "Player.dat", "PLAYER.dat", "PLAYER.DAT",
                        "TEAM.DA",    "team.dat",   "Team.dat",   "TEAM.DAT",
                        "teamv3.dat", "TEAMV3.DAT", "\xC4.DAT",   "\xE4.DAT"};
  for (std::size_t i = 0; i < sorted.size(); ++i) {
    SCOPED_TRACE(sorted[i]);
    EXPECT_FALSE(listed_before(sorted[i], sorted[i])) << "a name is not before itself";
    // Each of the 66 pairs of the 12 names is tried in both directions, which shows a strict order
    // over the whole list and not just between neighbours.
    for (std::size_t j = i + 1; j < sorted.size(); ++j) {
      EXPECT_TRUE(listed_before(sorted[i], sorted[j])) << "before " << sorted[j];
      EXPECT_FALSE(listed_before(sorted[j], sorted[i])) << "after " << sorted[j];
    }
  }
}

TEST(NameSearch, ExactFirstThenASingleMatchThenAmbiguousThenNone) {
  struct choice_case {
    names folder;
    name_found found;
    // Empty when the choice is ambiguous; when nothing matches, it is the wanted name itself.
    std::string name;
    // Filled for an ambiguous choice alone, in the order of listed_before and not in the order
    // given.
    names candidates;
    const char* why;
  };
  // The exact name wins whether it is given last or between two variants. The literal holding \xC9
  // is split in two because the "A" after it would otherwise be read as a further hexadecimal
  // digit.
  const choice_case cases[] = {
      {{"PLAYER.DAT", "TEAM.DAT"}, name_found::exact, "TEAM.DAT", {}, "the exact name"},
      {{"team.dat", "TEAM.DAT", "Team.dat"},
       name_found::exact,
       "TEAM.DAT",
       {},
       "exact among others"},
      {{"Team.dat", "team.dat", "TEAM.DAT"},
       name_found::exact,
       "TEAM.DAT",
       {},
       "exact after two others"},
      {{"player.dat", "team.dat"}, name_found::other_case, "team.dat", {}, "lower case"},
      {{"Team.Dat"}, name_found::other_case, "Team.Dat", {}, "mixed case"},
      {{"Team.dat", "team.dat"},
       name_found::ambiguous,
       "",
       {"team.dat", "Team.dat"},
       "two variants"},
      {{"TEAM.dat", "Team.dat", "teaM.DAT", "team.dat"},
       name_found::ambiguous,
       "",
       {"team.dat", "teaM.DAT", "Team.dat", "TEAM.dat"},
       "four variants, listed in order"},
      {{}, name_found::none, "TEAM.DAT", {}, "an empty folder"},
      {{"TEAM.DA", "TEAM.DAT.BAK", "TEAMV3.DAT",
        "t\xC9"
        "AM.DAT"},
       name_found::none,
       "TEAM.DAT",
       {},
       "only names that do not match"},
  };
  for (const choice_case& c : cases) {
    SCOPED_TRACE(c.why);
    const name_choice choice = choose_among("TEAM.DAT", c.folder);
    EXPECT_EQ(choice.found, c.found);
    EXPECT_EQ(choice.name, c.name);
    EXPECT_EQ(choice.candidates, c.candidates);
  }
}

TEST(NameSearch, AnyCaseOfTheNameCountsAsAMatch) {
  struct match_case {
    names folder;
    bool any;
  };
  // The third row would be ambiguous for choice, yet any_match is true: it tells whether something
  // matches, not which name to use.
  const match_case cases[] = {
      {{"TEAM.DAT", "TEAMV3.DAT"}, true},
      {{"team.dat", "teamv3.dat"}, true},
      {{"TeamV3.dat", "teamv3.dat"}, true},
      {{"TEAM.DAT", "TEAMV3.TMP", "teamv3.da"}, false},
      {{}, false},
  };
  for (const match_case& c : cases) {
    name_search search("TEAMV3.DAT");
    for (const std::string& name : c.folder) search.consider(name);
    EXPECT_EQ(search.any_match(), c.any) << ::testing::PrintToString(c.folder);
  }
}

// A listing cut short leaves the search as if no name had been given: the
// exact name is then chosen, and nothing matches.
TEST(NameSearch, ForgetDropsEveryNameGiven) {
  // These folders bring the search to an exact, an other_case and an ambiguous result in turn, so
  // forget is tried from each of them.
  for (const names& folder :
       {names{"TEAM.DAT"}, names{"team.dat"}, names{"team.dat", "Team.dat"}}) {
    name_search search("TEAM.DAT");
    for (const std::string& name : folder) search.consider(name);
    search.forget();
    EXPECT_FALSE(search.any_match());
    const name_choice choice = search.choice();
    EXPECT_EQ(choice.found, name_found::none);
    // After "team.dat" was considered, the name must be back to the wanted spelling.
    EXPECT_EQ(choice.name, "TEAM.DAT");
    EXPECT_TRUE(choice.candidates.empty());
  }
}

// Makes `folder` the current folder for as long as it lives.
class current_folder {
 public:
  explicit current_folder(const std::filesystem::path& folder)
      : before_(std::filesystem::current_path()) {
    // The old folder is already saved in before_ by now. If this call throws, the destructor does
    // not run and the current folder is unchanged.
    std::filesystem::current_path(folder);
  }
  ~current_folder() { std::filesystem::current_path(before_); }
  // A copy would switch the folder back a second time, at a moment of its own.
  current_folder(const current_folder&) = delete;
  current_folder& operator=(const current_folder&) = delete;

 private:
  std::filesystem::path before_;
};

// The searches read the current folder; on Windows, whose file system finds
// any letter case itself, they are given no names.
TEST(SearchCurrentFolder, GivesEveryNameToEachSearch) {
  const testing::test_folder folder;
  // One outcome for each search: a single match in another case, two variants, and an exact name;
  // "other" serves the lookup of "OTHER" below.
  for (const char* name : {"teamv3.dat", "Team.dat", "team.dat", "PLAYER.DAT", "other"}) {
    folder.write(name, {});
  }
  // Declared after `folder`, so it is destroyed first and the process has left the folder before
  // `folder` goes away.
  const current_folder inside(folder.path());
  name_search v3_file("TEAMV3.DAT");
  name_search team_file("TEAM.DAT");
  name_search player_file("PLAYER.DAT");
  search_current_folder({&v3_file, &team_file, &player_file});
#if defined(_WIN32)
  constexpr bool listed = false;
#else
  constexpr bool listed = true;
#endif
  EXPECT_EQ(v3_file.any_match(), listed);
  // The candidates are sorted, so this holds whatever order the system lists the folder in.
  EXPECT_EQ(team_file.choice().candidates, (listed ? names{"team.dat", "Team.dat"} : names{}));
  EXPECT_EQ(player_file.choice().found, listed ? name_found::exact : name_found::none);
  EXPECT_EQ(folder_has_name_ignoring_case("TEAMV3.DAT"), listed);
  EXPECT_EQ(folder_has_name_ignoring_case("OTHER"), listed);
  // No file has this name in any letter case, so the answer is the same on every system.
  EXPECT_FALSE(folder_has_name_ignoring_case("TEAMV3.TMP"));
}

}  // namespace
}  // namespace v3
