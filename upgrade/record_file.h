// Whole records of a counted record file (records/counted_file.h), read
// from and written to a stream, a block of them at a time.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdio>

namespace v3 {

// Records are read and written a block at a time, straight between the files
// and blocks of this size: one call of the stream per block rather than per
// record, and no stream buffer to copy through. The size is the smallest at
// which larger blocks stopped saving time (doc/performance.md).
inline constexpr std::size_t block_size = std::size_t{1} << 19;

// How many records a pass moves per block: as many old records of
// `old_size` bytes as a block holds, and as many V3 records of `v3_size`
// bytes, whichever is fewer.
constexpr std::size_t records_per_block(std::size_t old_size, std::size_t v3_size) {
  return std::min(block_size / old_size, block_size / v3_size);
}

enum class read_result {
  whole,        // the whole record was read
  end_of_file,  // the file ended before the record was whole
  error,        // the system reported a read error
};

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
