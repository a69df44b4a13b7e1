#include "upgrade/record_file.h"

namespace v3 {

read_result read_record(std::FILE* file, std::uint8_t* record, std::size_t size) {
  if (std::fread(record, 1, size, file) == size) return read_result::whole;
  return std::ferror(file) != 0 ? read_result::error : read_result::end_of_file;
}

bool write_record(std::FILE* file, const std::uint8_t* record, std::size_t size) {
  return std::fwrite(record, 1, size, file) == size;
}

}  // namespace v3
