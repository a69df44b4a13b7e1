#include "upgrade/conversion_pass.h"

#include <cstdio>
#include <cstring>
#include <string>

#include "upgrade/platform.h"
#include "upgrade/record_file.h"
#include "upgrade/staged_file.h"

namespace v3 {
namespace {

// Stream buffers, shared by the passes: a pass closes its files before the
// next pass opens any.
constexpr std::size_t stream_buffer_size = std::size_t{1} << 16;
char input_buffer[stream_buffer_size];
char output_buffer[stream_buffer_size];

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
// empty string when every record was read and handed to the stream.
std::string convert_records(const pass_table& pass, std::FILE* input, std::FILE* output,
                            console& out) {
  std::memset(pass.v3_record, 0, pass.v3_record_size);
  switch (read_record(input, pass.old_record, pass.old_record_size)) {
    case read_result::whole:
      break;
    case read_result::end_of_file:
      return missing_header(pass);
    case read_result::error:
      return cannot_read(pass);
  }
  const int count = record_count(pass.old_record);
  pass.upgrade_header(pass.old_record, pass.v3_record);
  if (!write_record(output, pass.v3_record, pass.v3_record_size)) return cannot_write(pass);
  pass.prepare_data(pass.v3_record);

  for (int record = 2; record <= count; ++record) {
    out.progress(record, count);
    switch (read_record(input, pass.old_record, pass.old_record_size)) {
      case read_result::whole:
        break;
      case read_result::end_of_file:
        return missing_record(pass, record, count);
      // Not covered by the tests: a read that fails after a whole header
      // takes a failing disk or fault injection.
      case read_result::error:     // GCOVR_EXCL_LINE
        return cannot_read(pass);  // GCOVR_EXCL_LINE
    }
    pass.upgrade_data(pass.old_record, pass.v3_record);
    if (!write_record(output, pass.v3_record, pass.v3_record_size)) return cannot_write(pass);
  }
  return {};
}

}  // namespace

void run_conversion_pass(const pass_table& pass, console& out) {
  if (v3_file_present(pass.v3_name)) {
    out.message(pass.found_message);
    return;
  }
  std::FILE* input = std::fopen(pass.old_name, "rb");
  if (input == nullptr) {
    out.message(pass.open_failure_message);
    return;
  }
  std::FILE* output = begin_staged_file(pass.temp_name, output_buffer, stream_buffer_size);
  if (output == nullptr) {
    (void)std::fclose(input);
    out.message(pass.create_failure_message);
    return;
  }
  (void)std::setvbuf(input, input_buffer, _IOFBF, stream_buffer_size);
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
