/*
 * Compares whole strings from ambiguous_message, so a changed separator, ending or letter case
 * fails.
 */
#include "upgrade/upgrade_pass.h"

#include <gtest/gtest.h>

namespace v3 {
namespace {

TEST(AmbiguousMessage, NamesTheCandidatesInTheirOrder) {
  EXPECT_EQ(ambiguous_message("TEAM.DAT", {"team.dat", "Team.dat"}),
            "TEAM.DAT is ambiguous: team.dat, Team.dat - not converted.");
  // Byte order would put "PLAYER.dat" first, so sorting the candidates fails here.
  EXPECT_EQ(ambiguous_message("PLAYER.DAT", {"player.dat", "Player.dat", "PLAYER.dat"}),
            "PLAYER.DAT is ambiguous: player.dat, Player.dat, PLAYER.dat - not converted.");
}

}  // namespace
}  // namespace v3
