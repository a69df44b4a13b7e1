/*
 * Fills V3 team records from two separate sources: the upgrades copy the kept bytes of an old
 * record, and write_team_block copies the fixed texts listed in block_fields. The two write to
 * separate byte ranges, so they can run in either order, and a block written once stays in the
 * buffer while one data record after another is copied in front of it.
 */
#include "records/team_records.h"

#include <cassert>
#include <cstring>
#include <string_view>

#include "records/byte_ranges.h"

namespace v3 {
namespace {

// One field of the V3 team block: its text is written at `offset`, followed
// by a NUL when `terminated`. The digit runs are single characters, one per
// byte, with no terminator.
struct block_field {
  std::size_t offset;
  std::string_view text;
  bool terminated;
};

constexpr block_field block_fields[] = {
    {495, "222223311333334422111112200", false},
    {522, "14", true},
    {525, "11", true},
    {528, "9 ", true},
    {531, "6 ", true},
    {534, "  ", true},
    {537, "11", true},
    {540, "8 ", true},
    {543, "6 ", true},
    {546, "5 ", true},
    {549, "  ", true},
    {552, "43214321", false},
    {560, "5", true},
    {563, "5", true},
    {566, "75", true},
    {570, "120", true},
};

constexpr bool fields_fit_block() {
  for (const block_field& field : block_fields) {
    // `end` is one past the last byte written, so it may equal the record size: "120" at 570 with
    // its NUL ends at 574.
    const std::size_t end = field.offset + field.text.size() + (field.terminated ? 1 : 0);
    if (field.offset < team_block_offset || end > team_v3_record_size) return false;
  }
  return true;
}
static_assert(fields_fit_block(), "every block field lies within bytes 495-573");

}  // namespace

void upgrade_team_header(const std::uint8_t* old_record, std::uint8_t* v3_record) {
  assert(bytes_apart(old_record, team_old_record_size, v3_record, team_v3_record_size));
  std::memcpy(v3_record, old_record, team_kept_size);
}

void write_team_block(std::uint8_t* v3_record) {
  for (const block_field& field : block_fields) {
    std::memcpy(v3_record + field.offset, field.text.data(), field.text.size());
    if (field.terminated) v3_record[field.offset + field.text.size()] = 0;
  }
}

void upgrade_team_data(const std::uint8_t* old_record, std::uint8_t* v3_record) {
  assert(bytes_apart(old_record, team_old_record_size, v3_record, team_v3_record_size));
  // One byte more would put old byte 495 over the first digit of the block.
  std::memcpy(v3_record, old_record, team_kept_size);
}

}  // namespace v3
