/*
 * Builds sample files in memory and writes them out. header_file makes a zeroed buffer with the
 * count and title in record 1; the team and player functions then fill records 2 onwards at fixed
 * offsets. Their contents come from a generator seeded anew in each call, so adding, dropping or
 * moving a draw changes the bytes that follow. with_count and cut turn a finished file into one
 * whose count or length no longer has to match its records.
 */
#include "tools/sample_data.h"

#include <cassert>
#include <cstddef>
#include <cstdio>
#include <fstream>
#include <random>
#include <string_view>

#include "records/le16.h"
#include "records/player_records.h"
#include "records/team_records.h"

namespace v3 {
namespace {

// The order and number of entries in these tables decide what each draw picks. The texts must also
// fit their places in the record: the longest team text, "Northbridge Wanderers", takes 22 bytes
// with its NUL, and the next text starts at byte 40.
constexpr std::string_view team_names[] = {"Rovers",  "United", "Wanderers", "Athletic",
                                           "Rangers", "Albion", "City",      "Harriers"};
constexpr std::string_view towns[] = {"Northbridge", "Eastmoor", "Westfield", "Southport",
                                      "Kingsford",   "Ashby",    "Milton",    "Oakham"};
constexpr std::string_view given_names[] = {"Alan",  "Ben",  "Carl",  "Dan", "Eric",
                                            "Frank", "Gary", "Harry", "Ian", "Joe"};
constexpr std::string_view family_names[] = {"Archer", "Baker",  "Cooper", "Dyer",   "Fletcher",
                                             "Mason",  "Porter", "Slater", "Turner", "Walker"};

// minstd_rand's sequence is fixed by the language, so the bytes are too.
class sample_source {
 public:
  explicit sample_source(unsigned seed) : engine_(seed) {}
  // Gives 0 to bound - 1; bound must not be 0. The standard library's distributions may differ
  // between implementations, while a plain remainder does not.
  unsigned below(unsigned bound) { return static_cast<unsigned>(engine_() % bound); }
  template <typename T, std::size_t N>
  std::string_view pick(const T (&items)[N]) {
    return items[below(N)];
  }

 private:
  std::minstd_rand engine_;
};

// Writes `text` and its NUL at `offset` of `record`.
void put_text(std::uint8_t* record, std::size_t offset, std::string_view text) {
  // Nothing here checks the room left: the caller must leave text.size() + 1 bytes from `offset`
  // within the record.
  for (std::size_t i = 0; i < text.size(); ++i)
    record[offset + i] = static_cast<std::uint8_t>(text[i]);
  record[offset + text.size()] = 0;
}

// A short run of digits and letters, one character a byte, as old records hold.
void put_digits(std::uint8_t* record, std::size_t offset, std::size_t length,
                sample_source& source) {
  // Makes one draw for each byte, so changing `length` also shifts all later draws. No NUL is
  // written.
  for (std::size_t i = 0; i < length; ++i)
    record[offset + i] = static_cast<std::uint8_t>('0' + source.below(10));
}

std::vector<std::uint8_t> header_file(int records, std::size_t record_size,
                                      std::string_view title) {
  // The count includes the header, so it is at least 1. 32767 is the largest value a signed 16-bit
  // word holds.
  assert(records >= 1 && records <= 32767);
  std::vector<std::uint8_t> file(static_cast<std::size_t>(records) * record_size, 0);
  put_le16(file.data(), static_cast<std::uint16_t>(records));
  put_text(file.data(), 2, title);
  return file;
}

}  // namespace

std::vector<std::uint8_t> sample_team_file(int records) {
  std::vector<std::uint8_t> file = header_file(records, team_old_record_size, "TEAMS");
  sample_source source(1u);
  char text[64];
  // Record numbers start at 1 and the header is record 1, so record n begins at (n - 1) * record
  // size. With `records` at 1 the loop does not run and only the header is left.
  for (int n = 2; n <= records; ++n) {
    std::uint8_t* record = file.data() + static_cast<std::size_t>(n - 1) * team_old_record_size;
    const std::string_view town = source.pick(towns);
    const std::string_view name = source.pick(team_names);
    std::snprintf(text, sizeof text, "%.*s %.*s", static_cast<int>(town.size()), town.data(),
                  static_cast<int>(name.size()), name.data());
    put_text(record, 0, text);
    put_text(record, 40, town);
    std::snprintf(text, sizeof text, "%.*s Park", static_cast<int>(town.size()), town.data());
    put_text(record, 80, text);
    put_digits(record, 120, 40, source);
    // below(120) gives 0 to 119, so the text is a year from 1880 to 1999.
    std::snprintf(text, sizeof text, "%u", 1880 + source.below(120));
    put_text(record, 200, text);
    // A single letter with no NUL after it; the record must be longer than 495 bytes.
    record[495] = static_cast<std::uint8_t>('A' + source.below(26));
  }
  return file;
}

std::vector<std::uint8_t> sample_player_file(int records) {
  std::vector<std::uint8_t> file = header_file(records, player_record_size, "PLAYERS");
  // A seed other than the team file's, so the two files draw different sequences.
  sample_source source(2u);
  char text[64];
  for (int n = 2; n <= records; ++n) {
    std::uint8_t* record = file.data() + static_cast<std::size_t>(n - 1) * player_record_size;
    const std::string_view given = source.pick(given_names);
    const std::string_view family = source.pick(family_names);
    std::snprintf(text, sizeof text, "%.*s %.*s", static_cast<int>(given.size()), given.data(),
                  static_cast<int>(family.size()), family.data());
    put_text(record, 0, text);
    put_text(record, 40, source.pick(towns));
    put_digits(record, 80, 30, source);
    for (const time_field& field : player_time_fields) {
      // Seconds are padded to two digits and minutes are not: 5 and 7 give "5:07". The longest
      // text, such as "42:07", takes 6 bytes with its NUL.
      std::snprintf(text, sizeof text, "%u:%02u", source.below(100), source.below(60));
      put_text(record, field.text_offset, text);
    }
    put_digits(record, 240, 20, source);
  }
  return file;
}

std::vector<std::uint8_t> with_count(std::vector<std::uint8_t> file, int count) {
  assert(file.size() >= 2);
  // Only the low 16 bits are kept: 65537 is stored as 1, and -1 as 65535.
  put_le16(file.data(), static_cast<std::uint16_t>(count));
  return file;
}

std::vector<std::uint8_t> cut(std::vector<std::uint8_t> file, std::size_t length) {
  // resize would lengthen a shorter file with zeros instead of cutting it.
  assert(length <= file.size());
  file.resize(length);
  return file;
}

bool write_whole_file(const std::filesystem::path& path,
                      const std::vector<std::uint8_t>& contents) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char*>(contents.data()),
            static_cast<std::streamsize>(contents.size()));
  // A failed open, write or final flush leaves the stream in a failed state, so one test after
  // closing covers them all.
  out.close();
  return static_cast<bool>(out);
}

}  // namespace v3
