#include "upgrade/conversion_pass.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "upgrade/folder_names.h"
#include "upgrade/name_lookup.h"
#include "upgrade/platform.h"
#include "upgrade/record_file.h"
#include "upgrade/staged_file.h"

namespace v3 {
namespace {

// Records are read and written a block at a time, straight between the files
// and these blocks: one call of the stream per block rather than per record,
// and no stream buffer to copy through. The blocks are shared by the passes
// (a pass closes its files before the next pass opens any). Their size was
// chosen by timing the largest folder with blocks of 16 KiB to 1 MiB: on ext4
// the CPU time fell until 512 KiB (16 KiB took twice as long) and no further,
// and in tmpfs it was the same from 64 KiB on.
constexpr std::size_t block_size = std::size_t{1} << 19;
alignas(64) std::uint8_t old_block[block_size];
alignas(64) std::uint8_t v3_block[block_size];

bool v3_file_present(const char* v3_name) {
  if (std::FILE* existing = std::fopen(v3_name, "rb")) {
    (void)std::fclose(existing);
    return true;
  }
  // A V3 file that exists but cannot be read is still never replaced.
  return platform::path_exists(v3_name);
}

std::string cannot_read(const pass_table& pass) {
  return std::string("Can't read ") + pass.old_name;
}

std::string cannot_write(const pass_table& pass) {
  return std::string("Can't write ") + pass.v3_name;
}

std::string missing_header(const pass_table& pass) {
  return std::string(pass.old_name) + " is missing its header record - not converted.";
}

std::string missing_record(const pass_table& pass, int record, int count) {
  return std::string(pass.old_name) + " is missing record " + std::to_string(record) + " of " +
         std::to_string(count) + " - not converted.";
}

// Writes the V3 records into `output`. Returns the failure message, or an
// empty string when every record was read and handed to the stream. The
// progress line of a record is printed before the record is converted, and
// a missing record is reported after its own progress line.
std::string convert_records(const pass_table& pass, std::FILE* input, std::FILE* output,
                            console& out) {
  const std::size_t old_size = pass.old_record_size;
  const std::size_t v3_size = pass.v3_record_size;
  std::memset(v3_block, 0, v3_size);
  switch (read_record(input, old_block, old_size)) {
    case read_result::whole:
      break;
    case read_result::end_of_file:
      return missing_header(pass);
    case read_result::error:
      return cannot_read(pass);
  }
  const int count = record_count(old_block);
  pass.upgrade_header(old_block, v3_block);
  if (!write_record(output, v3_block, v3_size)) return cannot_write(pass);
  pass.prepare_data(v3_block);

  // An upgrade in place makes the old block the V3 records. Otherwise every
  // V3 record of the block starts as the one prepared record; each data
  // upgrade writes the same bytes of it, so a reused record of the block is
  // the same as the one record buffer reused.
  const std::size_t block_records = std::min(block_size / old_size, block_size / v3_size);
  std::uint8_t* const v3_records = pass.upgrades_data_in_place ? old_block : v3_block;
  if (!pass.upgrades_data_in_place) {
    for (std::size_t i = 1; i < block_records; ++i) {
      std::memcpy(v3_block + i * v3_size, v3_block, v3_size);
    }
  }
  int record = 2;
  while (record <= count) {
    const std::size_t wanted = std::min(
        block_records, static_cast<std::size_t>(count) - static_cast<std::size_t>(record) + 1);
    const block_read got = read_records(input, old_block, old_size, wanted);
    for (std::size_t i = 0; i < got.records; ++i, ++record) {
      out.progress(record, count);
      pass.upgrade_data(old_block + i * old_size, v3_records + i * v3_size);
    }
    if (!write_records(output, v3_records, v3_size, got.records)) return cannot_write(pass);
    if (got.records < wanted) {
      out.progress(record, count);
      return got.next == read_result::error ? cannot_read(pass)
                                            : missing_record(pass, record, count);
    }
  }
  return {};
}

}  // namespace

void run_conversion_pass(const pass_table& pass, console& out) {
  // The folder's names, read once: the pass finds its files under any letter
  // case of their names, as the systems the data comes from do.
  const std::vector<std::string> folder = platform::current_folder_names();
  if (v3_file_present(pass.v3_name) || any_name_matches(pass.v3_name, folder)) {
    out.message(pass.found_message);
    return;
  }
  const name_choice old_file = choose_name(pass.old_name, folder);
  if (old_file.found == name_found::ambiguous) {
    out.message(ambiguous_message(pass.old_name, old_file.candidates));
    return;
  }
  std::FILE* input = std::fopen(old_file.name.c_str(), "rb");
  if (input == nullptr) {
    out.message(pass.open_failure_message);
    return;
  }
  std::FILE* output = begin_staged_file(pass.temp_name);
  if (output == nullptr) {
    (void)std::fclose(input);
    out.message(pass.create_failure_message);
    return;
  }
  // Whole blocks are read straight into old_block, so a stream buffer would
  // only add a copy.
  (void)std::setvbuf(input, nullptr, _IONBF, 0);
  out.message(pass.start_message);

  const std::string failure = convert_records(pass, input, output, out);
  // Nothing was written to the old file, so closing it cannot lose data.
  (void)std::fclose(input);
  if (!failure.empty()) {
    abandon_staged_file(output, pass.temp_name);
    out.message(failure);
    return;
  }
  if (!commit_staged_file(output, pass.temp_name, pass.v3_name)) out.message(cannot_write(pass));
}

}  // namespace v3
