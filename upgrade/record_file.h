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

// What a read of several records gave: how many whole records, and, when
// that is fewer than were asked for, why the next one is missing (otherwise
// `next` is read_result::whole).
struct block_read {
  std::size_t records;
  read_result next;
};

// Reads up to `records` records of `size` bytes into `block`, one after the
// other, in one call of the stream. Of a record cut short by the end of the
// file or by an error nothing is usable; nothing after it is read.
block_read read_records(std::FILE* file, std::uint8_t* block, std::size_t size,
                        std::size_t records);

// Writes one record of `size` bytes. Returns false when the stream refused
// any of it.
bool write_record(std::FILE* file, const std::uint8_t* record, std::size_t size);

// Writes `records` records of `size` bytes from `block` in one call of the
// stream. Returns false when the stream refused any of it.
bool write_records(std::FILE* file, const std::uint8_t* block, std::size_t size,
                   std::size_t records);

}  // namespace v3
