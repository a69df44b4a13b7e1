#include "upgrade/upgrade_run.h"

#include <cstddef>

#include "platform/platform.h"
#include "records/player_records.h"
#include "records/team_records.h"
#include "upgrade/console.h"
#include "upgrade/console_window.h"
#include "upgrade/upgrade_pass.h"

namespace v3 {
namespace {

// The console's buffer when standard output is not a terminal: the smallest
// size that was as fast as any larger one (doc/performance.md).
char console_buffer[std::size_t{1} << 16];

constexpr pass_table team_pass = {
    .old_name = "TEAM.DAT",
    .v3_name = "TEAMV3.DAT",
    .temp_name = "TEAMV3.TMP",
    .open_failure_message = "Can't open team.dat",
    .create_failure_message = "Can't create teamv3.dat",
    .old_record_size = team_old_record_size,
    .v3_record_size = team_v3_record_size,
    .upgrade_header = upgrade_team_header,
    .prepare_data = prepare_team_data,
    .upgrade_data = upgrade_team_data,
    .upgrades_data_in_place = false,
};

constexpr pass_table player_pass = {
    .old_name = "PLAYER.DAT",
    .v3_name = "PLAYERV3.DAT",
    .temp_name = "PLAYERV3.TMP",
    .open_failure_message = {},
    .create_failure_message = "Can't create PLAYERV3.dat",
    .old_record_size = player_record_size,
    .v3_record_size = player_record_size,
    .upgrade_header = upgrade_player_header,
    .prepare_data = prepare_player_data,
    .upgrade_data = upgrade_player_data,
    .upgrades_data_in_place = true,
};

static_assert(consistent(team_pass) && consistent(player_pass));

console& run_console() {
  static console out(platform::standard_output, platform::is_terminal(platform::standard_output),
                     console_buffer, sizeof console_buffer);
  return out;
}

}  // namespace

void upgrade_teams() {
  run_upgrade_pass(team_pass, run_console());
  run_console().flush();
}

void upgrade_players() {
  run_upgrade_pass(player_pass, run_console());
  run_console().flush();
}

void upgrade_run() {
  platform::prepare_process();
  upgrade_teams();
  upgrade_players();
  console_window::keep_open_until_key(run_console(), platform::own_console_facts(),
                                      platform::wait_for_key);
}

}  // namespace v3
