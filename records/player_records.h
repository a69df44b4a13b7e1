// Player records: the layout shared by "PLAYER.DAT" and "PLAYERV3.DAT"
// (304 bytes a record), the reading of time texts, and the two record
// upgrades that the conversion pass calls for the player file.
//
// A V3 player data record is the old record with four time texts turned into
// 16-bit little-endian time values (major x 60 + minor): the texts at old
// offsets 206 and 212 give the values at 206 and 208, those at 218 and 224
// the values at 218 and 220. Every other byte, and the whole header record,
// is carried unchanged.
//
// Each record upgrade takes whole records of player_record_size bytes, and
// the old and the V3 record do not overlap.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>

namespace v3 {

inline constexpr std::size_t player_record_size = 304;

// Where each time text starts in the old record, and where its value goes in
// the V3 record, in the order in which they are converted.
struct time_field {
  std::size_t text_offset;
  std::size_t value_offset;
};
inline constexpr time_field player_time_fields[] = {
    {206, 206},
    {212, 208},
    {218, 218},
    {224, 220},
};

// The value of the decimal number at the start of `text`: blanks and tabs are
// skipped, one "+" or "-" may follow, then digits accumulate in 32 bits
// (wrapping). The text ends at its first NUL or at the end of the view,
// whichever comes first. Returns the low 16 bits; 0 when there are no digits.
std::int16_t read_decimal(std::string_view text);

// The time value of `text`, "major:minor": the low 16 bits of
// read_decimal(text) x 60 + read_decimal(text after the first colon), the
// minor part being 0 when there is no colon. The text ends at its first NUL
// or at the end of the view; nothing past either is read.
std::int16_t time_text_value(std::string_view text);

// Header upgrade: copies the whole old header record into `v3_record`.
void upgrade_player_header(const std::uint8_t* old_record, std::uint8_t* v3_record);

// Data-record upgrade: copies the old record into `v3_record`, then stores
// the time values of its four time texts.
void upgrade_player_data(const std::uint8_t* old_record, std::uint8_t* v3_record);

}  // namespace v3
