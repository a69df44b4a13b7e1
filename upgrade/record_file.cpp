/*
 * Moves blocks of fixed-size records with one fread or fwrite call each, and reports why a read
 * came up short.
 */
#include "upgrade/record_file.h"

namespace v3 {

block_read read_records(std::FILE* file, std::uint8_t* block, std::size_t size,
                        std::size_t records) {
  // fread counts whole records only.
  const std::size_t whole = std::fread(block, size, records, file);
  if (whole == records) return {whole, read_result::whole};
  // With 7-byte records, 3 asked for and 17 bytes left, fread returns 2 and the result is {2,
  // end_of_file}.
  return {whole, std::ferror(file) != 0 ? read_result::error : read_result::end_of_file};
}

bool write_record(std::FILE* file, const std::uint8_t* record, std::size_t size) {
  return write_records(file, record, size, 1);
}

bool write_records(std::FILE* file, const std::uint8_t* block, std::size_t size,
                   std::size_t records) {
  // For zero records fwrite returns 0, which counts as success.
  return std::fwrite(block, size, records, file) == records;
}

}  // namespace v3
