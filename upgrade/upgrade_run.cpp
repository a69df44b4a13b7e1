#include "upgrade/upgrade_run.h"

#include <cstddef>

#include "records/player_records.h"
#include "records/team_records.h"
#include "upgrade/console.h"
#include "upgrade/console_window.h"
#include "upgrade/conversion_pass.h"
#include "upgrade/platform.h"

namespace v3 {
namespace {

// The console's buffer when standard output is not a terminal. Timed on the
// largest folder with 1 KiB to 256 KiB, 64 KiB was as fast as any (1 KiB
// took 8% more CPU time, 4 KiB 4% more).
char console_buffer[std::size_t{1} << 16];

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
    upgrade_team_header,
    prepare_team_data,
    upgrade_team_data,
    false,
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
    upgrade_player_header,
    prepare_player_data,
    upgrade_player_data,
    true,
};

console& run_console() {
  static console out(platform::standard_output, platform::is_terminal(platform::standard_output),
                     console_buffer, sizeof console_buffer);
  return out;
}

}  // namespace

void upgrade_teams() {
  run_conversion_pass(team_pass, run_console());
  run_console().flush();
}

void upgrade_players() {
  run_conversion_pass(player_pass, run_console());
  run_console().flush();
}

void upgrade_run() {
  platform::prepare_process();
  upgrade_teams();
  upgrade_players();
  console_window::keep_open_until_key(run_console(), console_window::own_console_facts(),
                                      console_window::wait_for_key);
}

}  // namespace v3
