// show_record FILE RECORD_SIZE RECORD_NUMBER [--time-texts | --time-values]
// Prints one record of a counted record file in a readable form: sixteen
// bytes a row, as hexadecimal and as ASCII, with runs of zero rows folded.
// For a player record it can then list the four time texts of an old record
// or the four time values of a V3 record.
#include <cctype>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string_view>
#include <vector>

#include "records/le16.h"
#include "records/player_records.h"

namespace {

// Prints the record sixteen bytes a row, as hexadecimal and as ASCII; a run
// of rows that are all zero, the last row excepted, is folded into one "*".
void print_rows(const std::vector<char>& record) {
  const auto size = static_cast<long>(record.size());
  bool folding = false;
  for (long row = 0; row < size; row += 16) {
    const long end = row + 16 < size ? row + 16 : size;
    bool zero = true;
    for (long i = row; i < end; ++i) zero = zero && record[static_cast<std::size_t>(i)] == 0;
    if (zero && end != size) {
      if (!folding) std::printf("  *\n");
      folding = true;
      continue;
    }
    folding = false;
    std::printf("  %4ld ", row);
    for (long i = row; i < row + 16; ++i) {
      if (i < end) {
        std::printf(" %02x", static_cast<unsigned char>(record[static_cast<std::size_t>(i)]));
      } else {
        std::printf("   ");
      }
    }
    std::printf("  ");
    for (long i = row; i < end; ++i) {
      const auto c = static_cast<unsigned char>(record[static_cast<std::size_t>(i)]);
      std::putchar(std::isprint(c) != 0 ? c : '.');
    }
    std::putchar('\n');
  }
}

// Lists the four time texts of an old player record or the four time values
// of a V3 one, as `mode` asks; prints nothing for a record too short for them.
void print_time_fields(const std::vector<char>& record, std::string_view mode) {
  if (record.size() < v3::player_record_size) return;
  if (mode == "--time-texts") {
    std::printf("  time texts:");
    for (const v3::time_field& field : v3::player_time_fields) {
      const std::string_view text(record.data() + field.text_offset,
                                  v3::player_record_size - field.text_offset);
      std::printf("  %zu \"%.*s\"", field.text_offset,
                  static_cast<int>(text.substr(0, text.find('\0')).size()), text.data());
    }
    std::putchar('\n');
  } else if (mode == "--time-values") {
    const auto* bytes = reinterpret_cast<const std::uint8_t*>(record.data());
    std::printf("  time values:");
    for (const v3::time_field& field : v3::player_time_fields) {
      std::printf("  %zu %d", field.value_offset, v3::get_le16_signed(bytes + field.value_offset));
    }
    std::putchar('\n');
  }
}

}  // namespace

int main(int argc, char** argv) {
  const std::string_view mode = argc == 5 ? argv[4] : "";
  if ((argc != 4 && argc != 5) ||
      (argc == 5 && mode != "--time-texts" && mode != "--time-values")) {
    std::fprintf(
        stderr,
        "usage: show_record FILE RECORD_SIZE RECORD_NUMBER [--time-texts | --time-values]\n");
    return 2;
  }
  const long size = std::strtol(argv[2], nullptr, 10);
  const long number = std::strtol(argv[3], nullptr, 10);
  if (size <= 0 || number <= 0) {
    std::fprintf(stderr, "show_record: RECORD_SIZE and RECORD_NUMBER must be positive\n");
    return 2;
  }
  std::ifstream in(argv[1], std::ios::binary);
  std::vector<char> record(static_cast<std::size_t>(size));
  in.seekg(static_cast<std::streamoff>((number - 1) * size));
  if (!in.read(record.data(), size)) {
    std::fprintf(stderr, "show_record: %s has no record %ld of %ld bytes\n", argv[1], number, size);
    return 1;
  }
  std::printf("%s, record %ld (%ld bytes):\n", argv[1], number, size);
  print_rows(record);
  print_time_fields(record, mode);
  return 0;
}
