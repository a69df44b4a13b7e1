// The upgrade pass: the one procedure by which both files are upgraded,
// driven by a table of what differs between the two passes.
//
// The calls a pass makes of the platform layer (platform/platform.h,
// platform/folder_names.h), in order; "->" is where the pass stops, with
// the line it then prints (report, in upgrade_pass.cpp):
//
//   list_current_folder()                  for the V3 and the old name, any case
//   examine_name(v3_name)                  present -> found; unknown -> can't open
//                                          the V3 name in another case -> found;
//                                          the old name ambiguous -> ambiguous
//     on found: remove_second_name(temp_name, v3_name), then
//     examine_name(temp_name),             a leftover beside the found V3 file;
//     examine_file(old name),              the old file is judged, not opened
//     free_leftover_name(temp_name, old)   (nullptr when it is absent)
//   open_old_file(old name, stream,        the name as the folder holds it; on
//                 at_open)                 Linux with a read lease, waited for
//                                          while another program has it open for
//                                          writing; refused -> can't open; still
//                                          open for writing -> in use
//   claim_file(old)                        busy -> being converted by another run
//   examine_name(v3_name)                  again, after the claim: as above
//   free_leftover_name(temp_name, at_open) begin_staged_file (staged_file.h);
//                                          a leftover that stays -> can't create
//   set_interrupt_cleanup(temp_name)
//   create_new_file(temp_name)             fails -> set_interrupt_cleanup(nullptr),
//                                          can't create
//   ... the records, read and written by the standard library; "Converting..."
//       and the progress lines go out through write_whole
//   take_owner_and_mode(temp, at_open)     only when every record was written:
//   sync_file(temp)                        seal_staged_file; fails -> can't write
//   writers_since_open(old)                unless a write failed; a writer came
//                                          (the lease broken) -> in use; unknown
//                                          -> can't read
//   examine_open_file(old, now)            unless a write failed; fails -> can't
//                                          read; not as at open -> changed
//   list_current_folder()                  only when all went well: the V3 name
//                                          in another case -> found
//   then, after any stop above since create_new_file (abandon_staged_file):
//     name_taken_over(temp_name, temp), fclose(temp),
//     remove_file(temp_name) unless taken over, set_interrupt_cleanup(nullptr)
//   or else (commit_staged_file):
//     name_taken_over(temp_name, temp), fclose(temp)
//                                          taken over -> set_interrupt_cleanup(nullptr),
//                                          removed or replaced (claimed) or being
//                                          converted by another run (unclaimed)
//     rename_new(temp_name, v3_name)       only when fclose succeeded; not
//                                          renamed -> remove_file(temp_name)
//     set_interrupt_cleanup(nullptr)
//     sync_current_folder()                renamed only; target taken -> found,
//                                          failed -> can't write
//   remove_second_name(temp_name, v3_name),
//   free_leftover_name(temp_name, at_open) when the V3 file was found since
//                                          the claim: a leftover beside it
//   close_old_file(old)                    ends the lease and the claim
//   write_whole(...)                       the pass's last line, on a terminal;
//                                          otherwise when the console hands over
//
// Around the passes (upgrade_run.cpp): prepare_process() first, before any
// file is opened (it catches the lease-break signal, without which no lease
// is taken); is_terminal(standard_output) once, when the console is
// made; after each pass, write_whole of what the console still holds; after
// the last, own_console_facts() and, when the window is kept open,
// wait_for_key().
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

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
  // header upgrade writes the header into it, the preparation then readies it
  // once for the data records, and each data upgrade writes the same bytes of
  // it for every data record, so the bytes it leaves alone keep what the
  // preparation (or the header) put there.
  void (*upgrade_header)(const std::uint8_t* old_record, std::uint8_t* v3_record);
  void (*prepare_data)(std::uint8_t* v3_record);
  void (*upgrade_data)(const std::uint8_t* old_record, std::uint8_t* v3_record);
  // True when the data upgrade may be given one buffer as both records and
  // upgrades the record where it stands: the records are of one size, the
  // upgrade writes every byte that differs, and the preparation writes
  // nothing. The pass then saves copying each record.
  bool upgrades_data_in_place;
};

// What a pass table must hold to be usable, checked where each table is
// made: record sizes of at least the count's two bytes, and an upgrade in
// place only between records of one size.
constexpr bool consistent(const pass_table& pass) {
  return pass.old_record_size >= 2 && pass.v3_record_size >= 2 &&
         (!pass.upgrades_data_in_place || pass.old_record_size == pass.v3_record_size);
}

// Upgrades the old file of `pass` into its V3 file, unless the V3 file is
// already there or another run holds the claim on the old file. The V3 file
// appears only complete and never replaces anything; on every failure one
// line says what happened and no file of the pass is left behind. The old
// file is only read. Memory use does not depend on the size of the files.
void run_upgrade_pass(const pass_table& pass, console& out);

// The line a pass prints when its old file is ambiguous: the old name, then
// every name that matches it in the order given, e.g. "TEAM.DAT is
// ambiguous: team.dat, Team.dat - not converted.".
std::string ambiguous_message(std::string_view old_name,
                              const std::vector<std::string>& candidates);

}  // namespace v3
