#include "upgrade/name_lookup.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace v3 {
namespace {

using names = std::vector<std::string>;

TEST(SameNameIgnoringCase, OnlyAsciiLettersMatchTheirOtherCase) {
  struct pair_case {
    std::string a, b;
    bool same;
    const char* why;
  };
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
    EXPECT_EQ(same_name_ignoring_case(c.b, c.a), c.same);
  }
}

TEST(ListedBefore, IgnoresCaseThenPutsLowerCaseFirst) {
  const names sorted = {"player.dat", "Player.dat", "PLAYER.dat", "PLAYER.DAT",
                        "TEAM.DA",    "team.dat",   "Team.dat",   "TEAM.DAT",
                        "teamv3.dat", "TEAMV3.DAT", "\xC4.DAT",   "\xE4.DAT"};
  for (std::size_t i = 0; i < sorted.size(); ++i) {
    SCOPED_TRACE(sorted[i]);
    EXPECT_FALSE(listed_before(sorted[i], sorted[i])) << "a name is not before itself";
    for (std::size_t j = i + 1; j < sorted.size(); ++j) {
      EXPECT_TRUE(listed_before(sorted[i], sorted[j])) << "before " << sorted[j];
      EXPECT_FALSE(listed_before(sorted[j], sorted[i])) << "after " << sorted[j];
    }
  }
}

TEST(ChooseName, ExactFirstThenASingleMatchThenAmbiguousThenNone) {
  struct choice_case {
    names folder;
    name_found found;
    std::string name;
    names candidates;
    const char* why;
  };
  const choice_case cases[] = {
      {{"PLAYER.DAT", "TEAM.DAT"}, name_found::exact, "TEAM.DAT", {}, "the exact name"},
      {{"team.dat", "TEAM.DAT", "Team.dat"},
       name_found::exact,
       "TEAM.DAT",
       {},
       "exact among others"},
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
    const name_choice choice = choose_name("TEAM.DAT", c.folder);
    EXPECT_EQ(choice.found, c.found);
    EXPECT_EQ(choice.name, c.name);
    EXPECT_EQ(choice.candidates, c.candidates);
  }
}

TEST(AnyNameMatches, AnyCaseOfTheNameCounts) {
  EXPECT_TRUE(any_name_matches("TEAMV3.DAT", {"TEAM.DAT", "TEAMV3.DAT"}));
  EXPECT_TRUE(any_name_matches("TEAMV3.DAT", {"team.dat", "teamv3.dat"}));
  EXPECT_TRUE(any_name_matches("TEAMV3.DAT", {"TeamV3.dat", "teamv3.dat"}));
  EXPECT_FALSE(any_name_matches("TEAMV3.DAT", {"TEAM.DAT", "TEAMV3.TMP", "teamv3.da"}));
  EXPECT_FALSE(any_name_matches("TEAMV3.DAT", {}));
}

TEST(AmbiguousMessage, NamesTheCandidatesInTheirOrder) {
  EXPECT_EQ(ambiguous_message("TEAM.DAT", {"team.dat", "Team.dat"}),
            "TEAM.DAT is ambiguous: team.dat, Team.dat - not converted.");
  EXPECT_EQ(ambiguous_message("PLAYER.DAT", {"player.dat", "Player.dat", "PLAYER.dat"}),
            "PLAYER.DAT is ambiguous: player.dat, Player.dat, PLAYER.dat - not converted.");
}

}  // namespace
}  // namespace v3
