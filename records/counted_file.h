// The counted record file, the frame of all four data files: fixed-size
// records with nothing before, between or after them that belongs to the
// file. Record 1, the header record, holds the record count in its first two
// bytes (signed 16-bit, little-endian, counting the header itself); records
// 2 to count are data records. Of a file only records 1 to count are used
// (record 1 alone when the count is below 2); anything after them is not part
// of it. What else a header record holds is its file's own (team_records.h,
// player_records.h); the header upgrades of both files keep the count where
// it stands.
#pragma once

#include <cstddef>
#include <cstdint>

#include "records/le16.h"

namespace v3 {

// The count's bytes at the start of the header record: no record of a
// counted file is shorter.
inline constexpr std::size_t record_count_size = 2;

// The record count of a file, from its header record. A count below 2 (zero
// and negative counts included) means the file has no data records.
inline int record_count(const std::uint8_t* header_record) {
  return get_le16_signed(header_record);
}

}  // namespace v3
