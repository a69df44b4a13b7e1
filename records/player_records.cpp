#include "records/player_records.h"

#include <cassert>
#include <cstring>

#include "records/byte_ranges.h"
#include "records/le16.h"

namespace v3 {
namespace {

// The digit at `at` as its value, or a value above 9 for any other character.
inline std::uint32_t digit_at(const char* at) {
  return static_cast<std::uint32_t>(static_cast<unsigned char>(*at)) - '0';
}

// Reads the decimal number at `text`, which ends at `end`, and moves `text`
// to where the reading stopped: blanks and tabs skipped, one sign, then
// digits, accumulated modulo 2^32. A NUL is none of these, so the reading
// stops at the text's NUL without looking for it first.
inline std::uint32_t read_decimal_at(const char*& text, const char* end) {
  bool negative = false;
  if (text != end && digit_at(text) > 9) {  // most texts start with a digit
    // Only blanks and tabs count as white space; a carriage return ends the number.
    while (text != end && (*text == ' ' || *text == '\t')) ++text;
    if (text != end && (*text == '-' || *text == '+')) {
      negative = *text == '-';
      ++text;
    }
  }
  std::uint32_t value = 0;  // unsigned, so that long digit runs wrap modulo 2^32
  for (std::uint32_t digit = 0; text != end && (digit = digit_at(text)) <= 9; ++text) {
    value = value * 10u + digit;
  }
  return negative ? 0u - value : value;
}

std::int16_t low_16_bits(std::uint32_t value) {
  return static_cast<std::int16_t>(static_cast<std::uint16_t>(value & 0xFFFFu));
}

// The time value of the text at `text`, which ends at `end`, modulo 2^32.
// One pass over the text: the major part, then the first colon, which cannot
// lie within the major part (blanks, a sign and digits), and the minor part
// after it. Nothing past the text's NUL is read.
inline std::uint32_t time_value_at(const char* text, const char* end) {
  // The usual shapes, "M:SS" and "MM:SS" followed by anything but a digit,
  // are read at once, with no loop and no branch on the digit count, which
  // is quicker (doc/performance.md). The value is the one
  // the general reading below gives.
  if (end - text >= 6) {
    const std::uint32_t first = digit_at(text);
    const std::uint32_t second = digit_at(text + 1);
    const std::uint32_t two = second <= 9 ? 1u : 0u;  // 1 when the major part has two digits
    const char* const colon = text + 1 + two;
    const std::uint32_t tens = digit_at(colon + 1);
    const std::uint32_t units = digit_at(colon + 2);
    if (first <= 9 && *colon == ':' && tens <= 9 && units <= 9 && digit_at(colon + 3) > 9) {
      const std::uint32_t major = first + two * (first * 9u + second);
      return major * 60u + tens * 10u + units;
    }
  }
  const std::uint32_t major = read_decimal_at(text, end);
  while (text != end && *text != ':' && *text != '\0') ++text;
  const std::uint32_t minor = text != end && *text == ':' ? read_decimal_at(++text, end) : 0u;
  return major * 60u + minor;
}

}  // namespace

std::int16_t read_decimal(std::string_view text) {
  const char* start = text.data();
  return low_16_bits(read_decimal_at(start, text.data() + text.size()));
}

std::int16_t time_text_value(std::string_view text) {
  // Only the low 16 bits are kept, and they depend only on the low 16 bits of
  // each part, so the parts need not be cut to 16 bits first.
  return low_16_bits(time_value_at(text.data(), text.data() + text.size()));
}

void upgrade_player_header(const std::uint8_t* old_record, std::uint8_t* v3_record) {
  assert(bytes_apart(old_record, player_record_size, v3_record, player_record_size));
  std::memcpy(v3_record, old_record, player_record_size);
}

void upgrade_player_data(const std::uint8_t* old_record, std::uint8_t* v3_record) {
  assert(bytes_apart(old_record, player_record_size, v3_record, player_record_size));
  std::memcpy(v3_record, old_record, player_record_size);
  const char* old_text = reinterpret_cast<const char*>(old_record);
  for (const time_field& field : player_time_fields) {
    // A text with no NUL ends at the record's last byte.
    const std::uint32_t value =
        time_value_at(old_text + field.text_offset, old_text + player_record_size);
    put_le16(v3_record + field.value_offset, static_cast<std::uint16_t>(value));
  }
}

}  // namespace v3
