// The conversion pass: the one procedure by which both files are upgraded,
// driven by a table of what differs between the two passes.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>

#include "upgrade/console.h"

namespace v3 {

struct pass_table {
  const char* old_name;   // the old file, read only
  const char* v3_name;    // the V3 file, made by renaming the temporary file
  const char* temp_name;  // the V3 file while it is being written
  std::string_view found_message;
  std::string_view open_failure_message;
  std::string_view create_failure_message;
  std::string_view start_message;
  std::size_t old_record_size;
  std::size_t v3_record_size;
  // The pass's record buffers, of the two record sizes, kept for the whole run.
  std::uint8_t* old_record;
  std::uint8_t* v3_record;
  // The record upgrades of the file.
  void (*upgrade_header)(const std::uint8_t* old_record, std::uint8_t* v3_record);
  void (*prepare_data)(std::uint8_t* v3_record);
  void (*upgrade_data)(const std::uint8_t* old_record, std::uint8_t* v3_record);
};

// Converts the old file of `pass` into its V3 file, unless the V3 file is
// already there. The V3 file appears only complete; on every failure one line
// says what happened and no file of the pass is left behind. The old file is
// only read.
void run_conversion_pass(const pass_table& pass, console& out);

}  // namespace v3
