// The counted record file: fixed-size records with nothing before, between or
// after them that belongs to the file. Record 1, the header record, holds the
// record count in its first two bytes (signed 16-bit, little-endian, counting
// the header itself); records 2 to count are data records.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>

#include "records/le16.h"

namespace v3 {

// The record count of a file, from its header record. A count below 2 (zero
// and negative counts included) means the file has no data records.
inline int record_count(const std::uint8_t* header_record) {
  return get_le16_signed(header_record);
}

enum class read_result {
  whole,        // the whole record was read
  end_of_file,  // the file ended before the record was whole
  error,        // the system reported a read error
};

// Reads one record of `size` bytes into `record`. A record cut short by the
// end of the file counts as missing: only a whole record is usable.
read_result read_record(std::FILE* file, std::uint8_t* record, std::size_t size);

// Writes one record of `size` bytes. Returns false when the stream refused
// any of it.
bool write_record(std::FILE* file, const std::uint8_t* record, std::size_t size);

}  // namespace v3
