#include "player_records.h"

#include <cstring>

#include "le16.h"

namespace v3 {
namespace {

// The text proper: everything before the first NUL, if there is one.
std::string_view until_nul(std::string_view text) {
  const std::size_t nul = text.find('\0');
  return nul == std::string_view::npos ? text : text.substr(0, nul);
}

}  // namespace

std::int16_t read_decimal(std::string_view text) {
  text = until_nul(text);
  std::size_t pos = 0;
  // Only blanks and tabs count as white space; a carriage return ends the number.
  while (pos < text.size() && (text[pos] == ' ' || text[pos] == '\t')) ++pos;
  bool negative = false;
  if (pos < text.size() && (text[pos] == '-' || text[pos] == '+')) {
    negative = text[pos] == '-';
    ++pos;
  }
  std::uint32_t value = 0;  // unsigned, so that long digit runs wrap modulo 2^32
  for (; pos < text.size() && text[pos] >= '0' && text[pos] <= '9'; ++pos) {
    value = value * 10u + static_cast<std::uint32_t>(text[pos] - '0');
  }
  if (negative) value = 0u - value;
  return static_cast<std::int16_t>(static_cast<std::uint16_t>(value & 0xFFFFu));
}

std::int16_t time_text_value(std::string_view text) {
  text = until_nul(text);
  const std::size_t colon = text.find(':');
  const std::int16_t minor =
      colon == std::string_view::npos ? std::int16_t{0} : read_decimal(text.substr(colon + 1));
  const std::int16_t major = read_decimal(text);
  // Only the low 16 bits are kept, so computing modulo 2^32 gives the same result.
  const std::uint32_t value =
      static_cast<std::uint32_t>(major) * 60u + static_cast<std::uint32_t>(minor);
  return static_cast<std::int16_t>(static_cast<std::uint16_t>(value & 0xFFFFu));
}

void upgrade_player_header(const std::uint8_t* old_record, std::uint8_t* v3_record) {
  std::memcpy(v3_record, old_record, player_record_size);
}

void prepare_player_data(std::uint8_t* /*v3_record*/) {}

void upgrade_player_data(const std::uint8_t* old_record, std::uint8_t* v3_record) {
  std::memcpy(v3_record, old_record, player_record_size);
  const char* old_text = reinterpret_cast<const char*>(old_record);
  for (const time_field& field : player_time_fields) {
    // A text with no NUL ends at the record's last byte.
    const std::string_view text(old_text + field.text_offset,
                                player_record_size - field.text_offset);
    put_le16(v3_record + field.value_offset, static_cast<std::uint16_t>(time_text_value(text)));
  }
}

}  // namespace v3
