// The upgrade pass: the one procedure by which both files are upgraded,
// driven by a table of what differs between the two passes (pass_tables.h).
//
// A pass, as its caller sees it:
//   1. It looks for the V3 file under any letter case of its name. When one
//      is there it prints "TEAMV3.DAT found - conversion already done." (in
//      its own V3 name), removes a temporary name left as a second name of
//      that file and a leftover temporary file of its own (unless another
//      run holds the claim of 2, whose file that is), and ends.
//   2. It opens the old file, under any letter case of its name, and claims
//      the folder, so that no other run uses the pass's names there at the
//      same time, whatever becomes of the old file's name; then it looks
//      for the V3 file again, as in 1: the run that held the claim may have
//      made it meanwhile. An old file that another program has open for
//      writing is waited for a few seconds, then left: "TEAM.DAT is open in
//      another program - not converted." (in its own old name).
//   3. It creates the temporary file, prints "Converting...", and writes the
//      V3 records into it, printing the progress line ("002/120\r") of each
//      data record before the record.
//   4. It syncs the temporary file and moves it into place, never over an
//      existing file, and prints nothing more. A program that opened the old
//      file for writing meanwhile, or changed it, or put another file under
//      its name, ends the pass instead.
// At any step that fails it prints the one line that says why, and ends with
// nothing of its own left behind. Every line comes from report() and
// report_converting(), in upgrade_pass.cpp.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "records/counted_file.h"
#include "upgrade/console.h"

namespace v3 {

struct pass_table {
  const char* old_name;   // the old file, read only
  const char* v3_name;    // the V3 file, made by renaming the temporary file
  const char* temp_name;  // the V3 file while it is being written
  // The failure lines that are kept exactly as users and their scripts know
  // them, letter case included: "Can't open team.dat", "Can't create
  // teamv3.dat" and "Can't create PLAYERV3.dat". An empty open failure is
  // "Can't open " and the old name. Every other line is made from the names
  // alone (report, in upgrade_pass.cpp).
  std::string_view open_failure_message;
  std::string_view create_failure_message;
  std::size_t old_record_size;
  std::size_t v3_record_size;
  // The record upgrades of the file. A V3 record starts as zero bytes; the
  // header upgrade writes the header into it, write_shared_data_bytes then
  // writes, once, the bytes that every V3 data record shares, and each data
  // upgrade writes the same bytes of it for every data record, so the bytes
  // it leaves alone keep what was written there before. A file whose data
  // records share no bytes of their own has no write_shared_data_bytes
  // (null).
  void (*upgrade_header)(const std::uint8_t* old_record, std::uint8_t* v3_record);
  void (*write_shared_data_bytes)(std::uint8_t* v3_record);
  void (*upgrade_data)(const std::uint8_t* old_record, std::uint8_t* v3_record);
};

// What a pass table must hold to be usable, checked where each table is
// made: record sizes of at least the count's two bytes.
constexpr bool consistent(const pass_table& pass) {
  return pass.old_record_size >= record_count_size && pass.v3_record_size >= record_count_size;
}

// Runs the pass of `pass` as above, printing on `out`. The old file is only
// read. Memory use does not depend on the size of the files.
void run_upgrade_pass(const pass_table& pass, console& out);

// The line a pass prints when its old file is ambiguous: the old name, then
// every name that matches it in the order given, e.g. "TEAM.DAT is
// ambiguous: team.dat, Team.dat - not converted.".
std::string ambiguous_message(std::string_view old_name,
                              const std::vector<std::string>& candidates);

}  // namespace v3
