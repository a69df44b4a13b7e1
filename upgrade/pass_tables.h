// The two pass tables: what differs between the team pass and the player
// pass (upgrade_pass.h), each file's names, messages, record sizes and record
// upgrades.
#pragma once

#include "records/player_records.h"
#include "records/team_records.h"
#include "upgrade/upgrade_pass.h"

namespace v3 {

inline constexpr pass_table team_pass = {
    .old_name = "TEAM.DAT",
    .v3_name = "TEAMV3.DAT",
    .temp_name = "TEAMV3.TMP",
    .open_failure_message = "Can't open team.dat",
    .create_failure_message = "Can't create teamv3.dat",
    .old_record_size = team_old_record_size,
    .v3_record_size = team_v3_record_size,
    .upgrade_header = upgrade_team_header,
    .write_shared_data_bytes = write_team_block,
    .upgrade_data = upgrade_team_data,
};

inline constexpr pass_table player_pass = {
    .old_name = "PLAYER.DAT",
    .v3_name = "PLAYERV3.DAT",
    .temp_name = "PLAYERV3.TMP",
    .open_failure_message = {},
    .create_failure_message = "Can't create PLAYERV3.dat",
    .old_record_size = player_record_size,
    .v3_record_size = player_record_size,
    .upgrade_header = upgrade_player_header,
    .write_shared_data_bytes = nullptr,
    .upgrade_data = upgrade_player_data,
};

static_assert(consistent(team_pass) && consistent(player_pass));

}  // namespace v3
