#include "upgrade/upgrade_run.h"

#include <cstdint>
#include <cstdio>

#include "records/player_records.h"
#include "records/team_records.h"
#include "upgrade/console.h"
#include "upgrade/conversion_pass.h"
#include "upgrade/platform.h"

namespace v3 {
namespace {

// The record buffers of both passes, for the whole run.
std::uint8_t team_old_record[team_old_record_size];
std::uint8_t team_v3_record[team_v3_record_size];
std::uint8_t player_old_record[player_record_size];
std::uint8_t player_v3_record[player_record_size];

// Standard output's buffer when it is not a terminal (glibc ignores a size
// given without a buffer).
char stdout_buffer[std::size_t{1} << 16];

const pass_table team_pass = {
    "TEAM.DAT",
    "TEAMV3.DAT",
    "TEAMV3.TMP",
    "TEAMV3.DAT found - conversion already done.",
    "Can't open team.dat",
    "Can't create teamv3.dat",
    "Converting...",
    team_old_record_size,
    team_v3_record_size,
    team_old_record,
    team_v3_record,
    upgrade_team_header,
    prepare_team_data,
    upgrade_team_data,
};

const pass_table player_pass = {
    "PLAYER.DAT",
    "PLAYERV3.DAT",
    "PLAYERV3.TMP",
    "PLAYERV3.DAT found - conversion already done.",
    "Can't open PLAYER.DAT",
    "Can't create PLAYERV3.dat",
    "Converting...",
    player_record_size,
    player_record_size,
    player_old_record,
    player_v3_record,
    upgrade_player_header,
    prepare_player_data,
    upgrade_player_data,
};

console& run_console() {
  static console out = [] {
    const bool terminal = platform::is_terminal(stdout);
    if (!terminal) (void)std::setvbuf(stdout, stdout_buffer, _IOFBF, sizeof stdout_buffer);
    return console(stdout, terminal);
  }();
  return out;
}

}  // namespace

void upgrade_teams() {
  run_conversion_pass(team_pass, run_console());
}

void upgrade_players() {
  run_conversion_pass(player_pass, run_console());
}

void upgrade_run() {
  upgrade_teams();
  upgrade_players();
  (void)std::fflush(stdout);
}

}  // namespace v3
