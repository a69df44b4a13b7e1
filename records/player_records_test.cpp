/*
 * Tests the reading of numbers and time texts first on texts alone, then inside whole player
 * records. A time text has two ways through the reader: a quick one for "M:SS" and "MM:SS" when at
 * least six characters remain, and a general one for the rest, so the same table is run with and
 * without bytes after each text. A further test compares the reader with a reference put together
 * from read_decimal, which has its own table of fixed values. The record tests build an old
 * record, upgrade it into a separate zeroed one and look at the values and the bytes around them.
 */
#include "records/player_records.h"

#include <gtest/gtest.h>

#include <array>
#include <cstring>
#include <string>

#include "records/le16.h"

namespace v3 {
namespace {

struct text_case {
  // A view, not a C string, so that a case can hold a NUL and characters after it; such a case
  // must give its length. In "12\0" "34" the literal is split because "\034" would be one octal
  // escape.
  std::string_view text;
  std::int16_t expected;
  const char* why;
};

// read_decimal: the number at the start of a text.
constexpr text_case read_decimal_cases[] = {
    {"123", 123, "plain digits"},
    {"  \t42x", 42, "blanks and tabs skipped, any other character ends the number"},
    {"-7", -7, "minus sign"},
    {"+7", 7, "plus sign"},
    {"--7", 0, "one sign at most"},
    {"- 7", 0, "nothing skipped after a sign"},
    {"", 0, "empty text"},
    {" \t ", 0, "blanks and tabs only"},
    {"abc", 0, "no digits"},
    {"\r5", 0, "a carriage return is not white space"},
    {"\n5", 0, "a line feed is not white space"},
    {"12:34", 12, "a colon ends the number"},
    {"32767", 32767, "largest positive 16-bit value"},
    {"32768", -32768, "low 16 bits, two's complement"},
    {"65535", -1, "low 16 bits"},
    {"65536", 0, "low 16 bits"},
    {"4294967295", -1, "largest 32-bit value"},
    {"4294967296", 0, "wraps modulo 2^32"},
    {"99999999999", -6145, "wraps modulo 2^32, then the low 16 bits"},
    {std::string_view("12\0"
                      "34",
                      5),
     12, "the text ends at its NUL"},
};

TEST(ReadDecimal, Cases) {
  for (const text_case& c : read_decimal_cases) {
    EXPECT_EQ(read_decimal(c.text), c.expected) << '"' << c.text << "\": " << c.why;
  }
}

// No NUL stands at the cut, so the end of the view alone stops the digits; reading on would give
// 123456, whose low 16 bits are -7616.
TEST(ReadDecimal, StopsAtTheEndOfTheView) {
  const std::string text = "123456";
  EXPECT_EQ(read_decimal(std::string_view(text).substr(0, 2)), 12);
}

// time_text_value: "major:minor" as major x 60 + minor, low 16 bits.
constexpr text_case time_text_cases[] = {
    {"5:07", 307, "typical"},
    {"90:00", 5400, "typical"},
    {"1:60", 120, "a minor part of 60 or more is added unchanged"},
    {"12", 720, "no colon: the whole number is the major part"},
    {":45", 45, "no major part"},
    {":1:23", 1, "no major part, then a text with the shape M:SS"},
    {"1::3", 60, "a second colon at once: no minor part"},
    {"1:2:", 62, "a minor part of one digit, then a colon"},
    {"", 0, "empty text"},
    {"abc", 0, "no digits"},
    {"\r5:07", 7, "a carriage return ends the major part at once"},
    {" 3:05", 185, "blanks skipped before the major part"},
    {"3: 05", 185, "blanks skipped before the minor part"},
    {"\t2:\t30", 150, "tabs skipped before each part"},
    {"- 5", 0, "nothing skipped after a sign"},
    {"1 :30", 90, "the colon is found anywhere; the major part ends at the blank"},
    {"1.5:00", 60, "a point ends the major part"},
    {"1:2:3", 62, "the minor part ends at the second colon"},
    {"-1:30", -30, "negative major part"},
    {"2:-5", 115, "negative minor part"},
    {"+5:3", 303, "plus sign"},
    {"9999", 10116, "599940 keeps its low 16 bits"},
    {"999:5", -5591, "59945 stored as the bytes 29 EA"},
    {"546:08", -32768, "32768 stored as the bytes 00 80"},
    {"65537", 60, "the major part is 16 bits before it is multiplied"},
    {"4294967301:0", 300, "the major part wraps modulo 2^32"},
    {"100:005:07", 6005, "a six-character text running into the next one"},
    {"12:345", 1065, "a minor part of three digits"},
    {"9:5x", 545, "a minor part of one digit"},
    {"07:59", 479, "a leading zero"},
    {std::string_view("5:07\0"
                      ":9",
                      7),
     307, "the text ends at its NUL"},
};

// Here a text such as "5:07" has fewer than six characters and takes the general reading.
TEST(TimeTextValue, Cases) {
  for (const text_case& c : time_text_cases) {
    EXPECT_EQ(time_text_value(c.text), c.expected) << '"' << c.text << "\": " << c.why;
  }
}

// In a record a text is followed by more bytes; the usual shapes are then
// read by a quicker way, which must give the same values.
TEST(TimeTextValue, CasesFollowedByNulAndMoreBytes) {
  for (const text_case& c : time_text_cases) {
    // The added NUL and five characters bring even the empty text to six, so "5:07" now goes the
    // quick way. They also show a reading past the NUL: "12" must stay 720, while finding the
    // later colon would add 34.
    const std::string text = std::string(c.text) + '\0' + "12:34";
    EXPECT_EQ(time_text_value(text), c.expected) << '"' << c.text << "\": " << c.why;
  }
}

// The value that time_text_value promises, worked out from read_decimal of
// its parts: the text up to its NUL, split at its first colon.
std::int16_t value_of_parts(std::string_view text) {
  // With no NUL, find gives npos and substr keeps the whole text. Cutting first keeps a colon
  // after the NUL from being taken for the separator.
  text = text.substr(0, text.find('\0'));
  const std::size_t colon = text.find(':');
  // Unsigned parts keep the sum free of signed overflow, and cutting them to 16 bits does not
  // change its low 16 bits. For "-1:30" the major part is 65535, 65535 x 60 + 30 is 3932130, and
  // its low 16 bits, 65506, are -30.
  const auto major = static_cast<std::uint16_t>(read_decimal(text));
  const auto minor = static_cast<std::uint16_t>(
      colon == std::string_view::npos ? 0 : read_decimal(text.substr(colon + 1)));
  return static_cast<std::int16_t>(static_cast<std::uint16_t>(major * 60u + minor));
}

// Every text of six characters of digits, the characters just beside them
// ('/' below '0', ':' and ';' above '9'), a blank, a sign and NUL, then a
// NUL or a digit: the six that the quick reading of the usual shapes looks
// at, in every arrangement, give the value of their parts.
TEST(TimeTextValue, EveryShortTextGivesTheValueOfItsParts) {
  // A braced list adds no NUL of its own, so the size is exactly 9 and the loop below makes 9^6 =
  // 531441 texts.
  constexpr char alphabet[] = {'0', '1', '9', '/', ':', ';', ' ', '-', '\0'};
  constexpr std::size_t letters = sizeof alphabet;
  std::size_t texts = 1;
  for (int i = 0; i < 6; ++i) texts *= letters;
  // Mismatches are counted and only the first is kept, so a broken reader gives one message
  // instead of up to a million.
  std::size_t wrong = 0;
  std::string first_wrong;
  for (std::size_t n = 0; n < texts; ++n) {
    std::string text(6, ' ');
    // Takes n as a six-digit number in base 9, lowest digit first, so each arrangement comes up
    // once: n = 10 gives "110000".
    for (std::size_t i = 0, rest = n; i < 6; ++i, rest /= letters)
      text[i] = alphabet[rest % letters];
    // The quick reading looks no further than the sixth character; the seventh decides whether a
    // digit run in the general reading goes on.
    for (const char after : {'\0', '5'}) {
      const std::string whole = text + after;
      if (time_text_value(whole) == value_of_parts(whole)) continue;
      if (wrong++ == 0) first_wrong = whole;
    }
  }
  // Only the copy is changed, as the message works out both values from the text with its real
  // NULs.
  std::string shown = first_wrong;
  for (char& ch : shown) ch = ch == '\0' ? '@' : ch;
  EXPECT_EQ(wrong, 0u) << "the first (NUL shown as @): \"" << shown << "\" gives "
                       << time_text_value(first_wrong) << ", its parts "
                       << value_of_parts(first_wrong);
}

TEST(TimeTextValue, StoredBytes) {
  struct stored_case {
    std::string_view text;
    std::uint8_t low, high;
  };
  constexpr stored_case cases[] = {
      {"-1:30", 0xE2, 0xFF}, {"9999", 0x84, 0x27}, {"999:5", 0x29, 0xEA}, {"546:08", 0x00, 0x80}};
  for (const stored_case& c : cases) {
    std::uint8_t bytes[2];
    put_le16(bytes, static_cast<std::uint16_t>(time_text_value(c.text)));
    EXPECT_EQ(bytes[0], c.low) << c.text;
    EXPECT_EQ(bytes[1], c.high) << c.text;
  }
}

// An old player record with every byte set, and the four time texts in place.
std::array<std::uint8_t, player_record_size> old_player_record(const char* first,
                                                               const char* second,
                                                               const char* third,
                                                               const char* fourth) {
  std::array<std::uint8_t, player_record_size> record{};
  // The filler is the letters A to Z, never zero, so a filler byte that an upgrade left out
  // differs from the zeroed target.
  for (std::size_t i = 0; i < record.size(); ++i)
    record[i] = static_cast<std::uint8_t>(0x41 + i % 26);
  const char* texts[] = {first, second, third, fourth};
  for (std::size_t t = 0; t < 4; ++t) {
    // The NUL is copied too. Texts start six bytes apart, so one of up to five characters keeps
    // its NUL; the NUL of a longer one is overwritten by the next text.
    std::memcpy(record.data() + player_time_fields[t].text_offset, texts[t],
                std::strlen(texts[t]) + 1);
  }
  return record;
}

std::int16_t value_at(const std::array<std::uint8_t, player_record_size>& record,
                      std::size_t offset) {
  return get_le16_signed(record.data() + offset);
}

TEST(PlayerRecords, DataRecordGetsFourTimeValuesAndKeepsEveryOtherByte) {
  const auto old = old_player_record("5:07", "90:00", "1:60", "12");
  std::array<std::uint8_t, player_record_size> v3{};
  upgrade_player_data(old.data(), v3.data());
  EXPECT_EQ(value_at(v3, 206), 307);
  EXPECT_EQ(value_at(v3, 208), 5400);
  EXPECT_EQ(value_at(v3, 218), 120);
  EXPECT_EQ(value_at(v3, 220), 720);
  for (std::size_t i = 0; i < player_record_size; ++i) {
    // Two values of two bytes each stand at 206 to 209 and at 218 to 221. The rest of the old
    // texts, such as "90:00" at 212, must still be there.
    const bool value_byte = (i >= 206 && i <= 209) || (i >= 218 && i <= 221);
    if (!value_byte) {
      EXPECT_EQ(v3[i], old[i]) << "offset " << i;
    }
  }
}

TEST(PlayerRecords, SixCharacterTextRunsIntoTheNextOne) {
  auto old = old_player_record("", "5:07", "", "");
  // The reader sees "100:005:07" from offset 206: major part 100, minor part "005", so 6005. The
  // second text is still read from its own start and gives 307.
  std::memcpy(old.data() + 206, "100:00", 6);  // no NUL before offset 212
  std::array<std::uint8_t, player_record_size> v3{};
  upgrade_player_data(old.data(), v3.data());
  EXPECT_EQ(value_at(v3, 206), 6005);
  EXPECT_EQ(value_at(v3, 208), 307);
}

TEST(PlayerRecords, TextWithoutNulEndsAtTheLastByteOfTheRecord) {
  // The record sits in a larger buffer whose next bytes would add a minor
  // part if the text were read past byte 303.
  std::array<std::uint8_t, player_record_size + 7> buffer{};
  auto old = old_player_record("1:00", "2:00", "3:00", "");
  std::memcpy(buffer.data(), old.data(), old.size());
  // Digits fill offsets 224 to 303, leaving the fourth text no NUL.
  std::memset(buffer.data() + 224, '1', player_record_size - 224);
  std::memcpy(buffer.data() + player_record_size, ":9999", 6);
  std::array<std::uint8_t, player_record_size> v3{};
  upgrade_player_data(buffer.data(), v3.data());
  EXPECT_EQ(value_at(v3, 220), time_text_value(std::string(80, '1')));
  // 10^16 is a multiple of 2^16, so only the last sixteen ones count. They leave 29127, and 29127
  // x 60 keeps 43684, which is -21852 as a signed value; reading on into ":9999" would add 9999.
  EXPECT_EQ(value_at(v3, 220), -21852);
  EXPECT_EQ(value_at(v3, 206), 60);
}

TEST(PlayerRecords, HeaderIsCopiedWholeEvenWhereItLooksLikeTimeTexts) {
  const auto old = old_player_record("5:07", "90:00", "1:60", "12");
  std::array<std::uint8_t, player_record_size> v3{};
  upgrade_player_header(old.data(), v3.data());
  EXPECT_EQ(v3, old);
}

}  // namespace
}  // namespace v3
