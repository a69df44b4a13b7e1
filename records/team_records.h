// Team records: the old layout of "TEAM.DAT" (496 bytes a record) and the
// V3 layout of "TEAMV3.DAT" (574 bytes a record), and what the conversion
// pass calls to make the team file's V3 records: the header upgrade, the
// writing of the team block that every data record shares, and the data
// upgrade.
//
// A V3 team record keeps bytes 0-494 of the old record and adds the 79-byte
// V3 team block at 495-573: zero bytes in the header record, fixed starting
// values in every data record. Byte 495 of an old record is carried nowhere.
//
// Each upgrade takes whole records: `old_record` points at an old record of
// team_old_record_size bytes and `v3_record` at a V3 record of
// team_v3_record_size bytes, and the two do not overlap.
#pragma once

#include <cstddef>
#include <cstdint>

namespace v3 {

inline constexpr std::size_t team_old_record_size = 496;
inline constexpr std::size_t team_v3_record_size = 574;
// Bytes 0 to team_kept_size - 1 of an old record are carried unchanged.
inline constexpr std::size_t team_kept_size = 495;
inline constexpr std::size_t team_block_offset = 495;
inline constexpr std::size_t team_block_size = team_v3_record_size - team_block_offset;  // 79

// Header upgrade: copies bytes 0-494 of the old header record into
// `v3_record`. Bytes 495-573 of `v3_record` are left as they are (zero from
// the pass's fill).
void upgrade_team_header(const std::uint8_t* old_record, std::uint8_t* v3_record);

// Writes the starting values of the V3 team block, the same in every data
// record, into bytes 495-573 of `v3_record`. Bytes 562, 565 and 569 are not
// written.
void write_team_block(std::uint8_t* v3_record);

// Data-record upgrade: copies bytes 0-494 of the old data record into
// `v3_record`; the team block is left as it is.
void upgrade_team_data(const std::uint8_t* old_record, std::uint8_t* v3_record);

}  // namespace v3
