// Fuzz target: one whole conversion pass over arbitrary old-file contents.
//
// The first byte of an input chooses the pass (even: teams, odd: players);
// the rest is written as the old file, in a private folder that is the
// current folder for the whole fuzzing run. The pass then runs as the
// program runs it, and whatever the bytes, this must hold afterwards:
// - the old file is unchanged, and nothing but it and the V3 file is left;
// - the V3 file is there exactly when the old file holds every record that
//   its count asks for (the header alone when the count is below 2), and
//   then it holds exactly that many records of the V3 size;
// - team records keep bytes 0-494 and carry the V3 block at 495-573, zero
//   bytes in the header record; player records keep every byte but the time
//   values at 206-209 and 218-221, and the header record keeps all of them;
// - the output is "Converting...", the progress line of each record reached,
//   and, when there is no V3 file, the line that says which record is missing.
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <system_error>
#include <vector>

#include "records/counted_file.h"
#include "records/player_records.h"
#include "records/team_records.h"
#include "upgrade/pass_tables.h"
#include "upgrade/upgrade_run.h"

namespace {

using bytes = std::vector<std::uint8_t>;

// A pass as the program runs it: its table, and the call that runs it.
struct fuzzed_pass {
  const v3::pass_table& table;
  void (*run)();
};

const fuzzed_pass team_files = {v3::team_pass, v3::upgrade_teams};
const fuzzed_pass player_files = {v3::player_pass, v3::upgrade_players};

std::filesystem::path base_folder;  // holds the pass folder and the captured output
int output_fd = -1;                 // standard output, appending to base_folder/output

void check(bool holds, const char* what) {
  if (holds) return;
  std::fprintf(stderr, "conversion_pass_fuzz: %s\n", what);
  std::abort();
}

bytes read_file(const char* name) {
  std::ifstream in(name, std::ios::binary);
  return bytes(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

void write_file(const char* name, const std::uint8_t* data, std::size_t size) {
  std::ofstream out(name, std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char*>(data), static_cast<std::streamsize>(size));
  out.close();
  check(static_cast<bool>(out), "cannot write the old file");
}

// The names of everything in the pass folder, sorted.
std::vector<std::string> folder_names() {
  std::vector<std::string> names;
  for (const auto& entry : std::filesystem::directory_iterator(".")) {
    names.push_back(entry.path().filename().string());
  }
  std::sort(names.begin(), names.end());
  return names;
}

// Everything printed since the last call, which empties the capture.
std::string take_output() {
  check(std::fflush(stdout) == 0, "cannot flush standard output");
  const bytes printed = read_file((base_folder / "output").c_str());
  check(ftruncate(output_fd, 0) == 0, "cannot empty the captured output");
  return std::string(printed.begin(), printed.end());
}

std::string progress_line(int record, int count) {
  char line[32];
  std::snprintf(line, sizeof line, "%03d/%03d\r", record, count);
  return line;
}

// What the pass must print for an old file of `size` bytes whose count is `count`.
std::string expected_output(const v3::pass_table& pass, std::size_t size, int count) {
  std::string text = "Converting...\n";
  const auto whole = static_cast<int>(size / pass.old_record_size);
  if (whole == 0) {
    return text + pass.old_name + " is missing its header record - not converted.\n";
  }
  const int reached = count <= whole ? count : whole + 1;
  for (int record = 2; record <= reached; ++record) text += progress_line(record, count);
  if (reached > whole) {
    text += std::string(pass.old_name) + " is missing record " + std::to_string(reached) + " of " +
            std::to_string(count) + " - not converted.\n";
  }
  return text;
}

// The V3 team block of a data record, as write_team_block writes it into a
// record that the pass has zero-filled.
bytes team_block() {
  bytes record(v3::team_v3_record_size, 0);
  v3::write_team_block(record.data());
  return bytes(record.begin() + v3::team_block_offset, record.end());
}

void check_team_record(const std::uint8_t* old_record, const std::uint8_t* v3_record, bool header) {
  static const bytes block = team_block();
  check(std::memcmp(v3_record, old_record, v3::team_kept_size) == 0,
        "team bytes 0-494 are not the old ones");
  const std::uint8_t* v3_block = v3_record + v3::team_block_offset;
  if (header) {
    for (std::size_t i = 0; i < v3::team_block_size; ++i) {
      check(v3_block[i] == 0, "the team header record's block is not zero");
    }
  } else {
    check(std::memcmp(v3_block, block.data(), block.size()) == 0,
          "a team data record's block is not the V3 team block");
  }
}

// Whether byte `offset` of a V3 player data record belongs to a time value.
bool in_time_value(std::size_t offset) {
  return std::any_of(std::begin(v3::player_time_fields), std::end(v3::player_time_fields),
                     [offset](const v3::time_field& field) {
                       return offset >= field.value_offset && offset < field.value_offset + 2;
                     });
}

void check_player_record(const std::uint8_t* old_record, const std::uint8_t* v3_record,
                         bool header) {
  for (std::size_t i = 0; i < v3::player_record_size; ++i) {
    check(v3_record[i] == old_record[i] || (in_time_value(i) && !header),
          "a player byte that is not a time value differs from the old one");
  }
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int* /*argc*/, char*** /*argv*/) {
  std::string pattern = (std::filesystem::temp_directory_path() / "v3upgrade-fuzz-XXXXXX").string();
  check(mkdtemp(pattern.data()) != nullptr, "cannot make a private folder");
  base_folder = pattern;
  std::filesystem::create_directory(base_folder / "pass");
  std::filesystem::current_path(base_folder / "pass");
  // The pass prints on standard output: capture it, and keep it out of the fuzzer's log.
  output_fd =
      open((base_folder / "output").c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600);
  check(output_fd >= 0 && dup2(output_fd, STDOUT_FILENO) >= 0, "cannot capture standard output");
  std::atexit([] {
    std::error_code error;
    std::filesystem::remove_all(base_folder, error);
  });
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  const fuzzed_pass& fuzzed = (data[0] & 1u) == 0 ? team_files : player_files;
  const v3::pass_table& pass = fuzzed.table;
  const std::uint8_t* old_file = data + 1;
  const std::size_t old_size = size - 1;
  write_file(pass.old_name, old_file, old_size);

  fuzzed.run();

  check(read_file(pass.old_name) == bytes(old_file, old_file + old_size), "the old file changed");
  const int count = old_size >= v3::record_count_size ? v3::record_count(old_file) : 0;
  const std::size_t records = count < 2 ? 1 : static_cast<std::size_t>(count);
  const bool complete = old_size >= records * pass.old_record_size;
  check(take_output() == expected_output(pass, old_size, count), "the output is not as expected");

  const std::vector<std::string> names = folder_names();
  const std::vector<std::string> expected_names =
      complete ? std::vector<std::string>{pass.old_name, pass.v3_name}
               : std::vector<std::string>{pass.old_name};
  check(names == expected_names, "the V3 file is missing, or a file is left over");
  if (complete) {
    const bytes v3_file = read_file(pass.v3_name);
    check(v3_file.size() == records * pass.v3_record_size, "the V3 file has the wrong size");
    for (std::size_t n = 0; n < records; ++n) {
      const std::uint8_t* old_record = old_file + n * pass.old_record_size;
      const std::uint8_t* v3_record = v3_file.data() + n * pass.v3_record_size;
      if (&fuzzed == &team_files) {
        check_team_record(old_record, v3_record, n == 0);
      } else {
        check_player_record(old_record, v3_record, n == 0);
      }
    }
  }
  for (const std::string& name : names) std::filesystem::remove(name);
  return 0;
}
