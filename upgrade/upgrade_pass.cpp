#include "upgrade/upgrade_pass.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "platform/claim.h"
#include "platform/names.h"
#include "platform/old_file.h"
#include "records/counted_file.h"
#include "upgrade/name_lookup.h"
#include "upgrade/record_file.h"
#include "upgrade/staged_file.h"

namespace v3 {
namespace {

// The blocks the records go through (record_file.h), shared by the passes (a
// pass closes its files before the next pass opens any).
alignas(64) std::uint8_t old_block[block_size];
alignas(64) std::uint8_t v3_block[block_size];

// How a pass ended, and for a missing record which one of how many.
// `converted`, the V3 file in place, is the one ending that prints nothing.
enum class pass_outcome {
  converted,
  found,
  ambiguous,
  cannot_open,
  in_use,
  claimed_elsewhere,
  temp_taken_away,
  cannot_create,
  missing_header,
  missing_record,
  cannot_read,
  cannot_write,
  changed,
};

struct pass_result {
  pass_outcome outcome;
  int record = 0;
  int count = 0;
  std::vector<std::string> candidates = {};  // the names that match, when ambiguous
};

}  // namespace

std::string ambiguous_message(std::string_view old_name,
                              const std::vector<std::string>& candidates) {
  std::string text(old_name);
  text += " is ambiguous: ";
  for (std::size_t i = 0; i < candidates.size(); ++i) {
    if (i > 0) text += ", ";
    text += candidates[i];
  }
  text += " - not converted.";
  return text;
}

namespace {

// Every line a pass prints is in report_converting and report; only the
// progress lines are the console's. The failure lines whose spelling users
// know come from the pass table.

// The one line a pass prints before its end, once it has begun to write its
// V3 file.
void report_converting(console& out) {
  out.message("Converting...");
}

// The line of how the pass ended, if any.
void report(const pass_table& pass, const pass_result& result, console& out) {
  const std::string old_name = pass.old_name;
  switch (result.outcome) {
    case pass_outcome::converted:
      return;
    case pass_outcome::found:
      return out.message(std::string(pass.v3_name) + " found - conversion already done.");
    case pass_outcome::ambiguous:
      return out.message(ambiguous_message(old_name, result.candidates));
    case pass_outcome::cannot_open:
      if (!pass.open_failure_message.empty()) return out.message(pass.open_failure_message);
      return out.message("Can't open " + old_name);
    case pass_outcome::cannot_create:
      return out.message(pass.create_failure_message);
    case pass_outcome::in_use:
      return out.message(old_name + " is open in another program - not converted.");
    case pass_outcome::claimed_elsewhere:
      return out.message(old_name + " is being converted by another run - not converted.");
    case pass_outcome::temp_taken_away:
      return out.message(std::string(pass.temp_name) +
                         " was removed or replaced by another program - not converted.");
    case pass_outcome::changed:
      return out.message(old_name + " changed while it was being converted - not converted.");
    case pass_outcome::missing_header:
      return out.message(old_name + " is missing its header record - not converted.");
    case pass_outcome::missing_record:
      return out.message(old_name + " is missing record " + std::to_string(result.record) + " of " +
                         std::to_string(result.count) + " - not converted.");
    case pass_outcome::cannot_read:
      return out.message("Can't read " + old_name);
    case pass_outcome::cannot_write:
      return out.message(std::string("Can't write ") + pass.v3_name);
  }
}

// The old file open for reading, the name it was opened by, as the folder
// holds it, and what the pass knows of it from the moment it opened it.
struct old_file {
  std::FILE* stream = nullptr;
  const char* name = nullptr;
  platform::file_status at_open;
};

// Reads up to `wanted` records of `size` bytes into `block`, but none beyond
// the `left` whole records that the old file held at open, and counts those
// read off `left`. Once they are used up the file counts as ended.
block_read read_within(std::FILE* input, std::uint8_t* block, std::size_t size, std::size_t wanted,
                       std::uint64_t& left) {
  const std::size_t allowed = static_cast<std::size_t>(std::min<std::uint64_t>(wanted, left));
  block_read got = allowed > 0 ? read_records(input, block, size, allowed)
                               : block_read{0, read_result::end_of_file};
  left -= got.records;
  if (got.records == allowed && allowed < wanted) got.next = read_result::end_of_file;
  return got;
}

// Writes the V3 records of `input` into `output`. Returns nothing when every
// record was read and handed to the stream, otherwise what ends the pass. The
// progress line of a record is printed before the record is upgraded, and a
// missing record is reported after its own progress line.
std::optional<pass_result> upgrade_records(const pass_table& pass, const old_file& input,
                                           std::FILE* output, console& out) {
  const std::size_t old_size = pass.old_record_size;
  const std::size_t v3_size = pass.v3_record_size;
  std::uint64_t left = input.at_open.read_limit / old_size;
  std::memset(v3_block, 0, v3_size);
  switch (read_within(input.stream, old_block, old_size, 1, left).next) {
    case read_result::whole:
      break;
    case read_result::end_of_file:
      return pass_result{pass_outcome::missing_header};
    case read_result::error:
      return pass_result{pass_outcome::cannot_read};
  }
  const int count = record_count(old_block);
  pass.upgrade_header(old_block, v3_block);
  if (!write_record(output, v3_block, v3_size)) return pass_result{pass_outcome::cannot_write};
  if (pass.write_shared_data_bytes != nullptr) pass.write_shared_data_bytes(v3_block);

  // Every V3 record of the block starts as that one record; each data
  // upgrade writes the same bytes of it, so a reused record of the block is
  // the same as the one record buffer reused.
  const std::size_t block_records = records_per_block(old_size, v3_size);
  for (std::size_t i = 1; i < block_records; ++i) {
    std::memcpy(v3_block + i * v3_size, v3_block, v3_size);
  }
  int record = 2;
  while (record <= count) {
    const std::size_t wanted = std::min(
        block_records, static_cast<std::size_t>(count) - static_cast<std::size_t>(record) + 1);
    const block_read got = read_within(input.stream, old_block, old_size, wanted, left);
    for (std::size_t i = 0; i < got.records; ++i, ++record) {
      out.progress(record, count);
      pass.upgrade_data(old_block + i * old_size, v3_block + i * v3_size);
    }
    if (!write_records(output, v3_block, v3_size, got.records)) {
      return pass_result{pass_outcome::cannot_write};
    }
    if (got.records < wanted) {
      out.progress(record, count);
      if (got.next == read_result::error) return pass_result{pass_outcome::cannot_read};
      return pass_result{pass_outcome::missing_record, record, count};
    }
  }
  return std::nullopt;
}

// What ends the pass now that all its records are read, if anything: a
// file that another program opened for writing or cut meanwhile may have
// been written, grown or cut while it was read, so what was read may mix two
// of its contents (a missing record is then that writer's doing too); a
// lease that cannot be looked at is a read error. Once the lease shows no
// writer, no later writer can change what was read.
std::optional<pass_outcome> writer_since_open(const std::optional<pass_result>& ending,
                                              const old_file& input) {
  if (ending && ending->outcome == pass_outcome::cannot_write) return std::nullopt;
  switch (platform::writers_since_open(input.stream)) {
    case platform::writer_check::none_seen:
      break;
    case platform::writer_check::writer_came:
      return pass_outcome::in_use;
    case platform::writer_check::unknown:
      return pass_outcome::cannot_read;
  }
  return std::nullopt;
}

// What ends the pass, `ending` so far, now that the old file is looked at
// again, at the last moment before the move: a file that is no longer as it
// was at open may have been written, grown or cut while it was read; one
// that its name no longer leads to was replaced by a save that moved a new
// version over it (or removed), and what was read is no longer what the name
// holds. Either is a change, a missing record included. A file that cannot
// be looked at again is a read error, whatever came before.
std::optional<pass_result> checked_against_change(std::optional<pass_result> ending,
                                                  const old_file& input) {
  if (ending && ending->outcome == pass_outcome::cannot_write) return ending;
  platform::file_status now;
  if (!platform::examine_open_file(input.stream, now)) {
    return pass_result{pass_outcome::cannot_read};
  }
  if (now.version != input.at_open.version ||
      platform::name_taken_over(input.name, input.stream, platform::link_use::followed)) {
    return pass_result{pass_outcome::changed};
  }
  return ending;
}

// How the exact V3 name ends the pass, if it does: `found` when anything is
// there; `cannot_open` when it cannot be examined, since nothing is known to
// be there (it is never "found") and nothing may be put there; nothing when
// the name is free and the pass may go on.
std::optional<pass_outcome> ending_at_v3_name(const pass_table& pass) {
  switch (platform::examine_name(pass.v3_name)) {
    case platform::name_status::present:
      return pass_outcome::found;
    case platform::name_status::unknown:
      return pass_outcome::cannot_open;
    case platform::name_status::absent:
      break;
  }
  return std::nullopt;
}

// True when a name that matches the V3 name in any letter case has appeared
// in the folder. The exact name needs no look: the move never replaces it.
bool v3_name_listed(const pass_table& pass) {
  return folder_has_name_ignoring_case(pass.v3_name);
}

// Upgrades the old file `input` through the temporary file into the V3 file,
// claimed or not.
pass_result convert_opened_file(const pass_table& pass, const old_file& input, console& out) {
  // The run that held the claim before may have finished the V3 file.
  if (const std::optional<pass_outcome> v3_name_ending = ending_at_v3_name(pass)) {
    return {*v3_name_ending};
  }
  staged_file staged;
  switch (begin_staged_file(pass.temp_name, input.at_open, staged)) {
    case begin_result::begun:
      break;
    case begin_result::cannot_create:
      return {pass_outcome::cannot_create};
    case begin_result::live_elsewhere:
      return {pass_outcome::claimed_elsewhere};
  }
  std::FILE* const output = staged.file;
  report_converting(out);

  std::optional<pass_result> ending = upgrade_records(pass, input, output, out);
  const std::optional<pass_outcome> writer = writer_since_open(ending, input);
  // Nothing more is read: a writer from now on cannot mix into the records,
  // and is not to wait out the sync and the move. A change it makes is seen
  // below.
  platform::end_lease(input.stream);
  if (writer) {
    ending = pass_result{*writer};
  } else {
    if (!ending && !seal_with_owner_mode_and_acl(output, input.stream, input.at_open)) {
      ending = pass_result{pass_outcome::cannot_write};
    }
    // The old file and the folder are looked at after the sync, which can
    // take long, so that little time is left between these looks and the
    // move.
    ending = checked_against_change(std::move(ending), input);
  }
  if (!ending && v3_name_listed(pass)) ending = pass_result{pass_outcome::found};
  if (ending) {
    abandon_staged_file(output, pass.temp_name);
    return std::move(*ending);
  }
  switch (commit_staged_file(output, pass.temp_name, pass.v3_name)) {
    case commit_result::committed:
      break;
    case commit_result::target_taken:
      return {pass_outcome::found};
    case commit_result::taken_over:
      // No run removes a marked file; an unmarked one (locks refused) may
      // have been taken for a leftover by another run.
      return {staged.marked ? pass_outcome::temp_taken_away : pass_outcome::claimed_elsewhere};
    case commit_result::failed:
      return {pass_outcome::cannot_write};
  }
  return {pass_outcome::converted};
}

// How a claim that is busy ends the pass, if it does: where the run that
// holds it shows itself by its marked temporary file. A claim that shows no
// run may be a lock of another program's on the folder (a wrapper that
// keeps a scheduled job single) or on the old file, or a run that has not
// yet made its file, or one that has finished its V3 file: the pass goes on
// unclaimed, where the marks keep two runs apart and the look at the V3
// name finds a finished one.
std::optional<pass_outcome> ending_at_busy_claim(const pass_table& pass) {
  if (platform::marked_live(pass.temp_name)) return pass_outcome::claimed_elsewhere;
  return std::nullopt;
}

// What tidy_beside_found removes, once the claim allows it.
void remove_leftovers_beside_found(const pass_table& pass, const name_choice& old_name) {
  remove_second_name(pass.temp_name, pass.v3_name);
  if (old_name.found == name_found::ambiguous ||
      platform::examine_name(pass.temp_name) == platform::name_status::absent) {
    return;
  }
  platform::file_status old;
  switch (platform::examine_file(old_name.name.c_str(), old)) {
    case platform::name_status::present:
      (void)remove_leftover(pass.temp_name, &old);
      break;
    case platform::name_status::absent:
      (void)remove_leftover(pass.temp_name, nullptr);
      break;
    case platform::name_status::unknown:
      break;
  }
}

// Removes a second name of the found V3 file under the temporary name
// (remove_second_name), then a leftover temporary file of an interrupted
// run there, where the leftover rule lets it go (remove_leftover), so that
// "found" never leaves one for good. The old file is judged as it stands
// under `old_name`, never opened; an old name that cannot be examined, or
// is ambiguous, leaves the leftover. A live run's marked file stays, claim
// or none; a busy claim that shows no live run is another program's lock
// (ending_at_busy_claim), and the tidying goes on.
void tidy_beside_found(const pass_table& pass, const name_choice& old_name) {
  const bool busy = platform::claim_folder(nullptr) == platform::claim_result::busy;
  if (!busy || !platform::marked_live(pass.temp_name))
    remove_leftovers_beside_found(pass, old_name);
  platform::end_claim();
}

// The whole pass but its last line: the look for the V3 file (and the
// tidying beside one found), the open of the old file, the claim and the
// conversion. Returns how the pass ended, for report.
pass_result whole_pass(const pass_table& pass, console& out) {
  // The folder is read once for both names: the pass finds its files under
  // any letter case of their names, as the systems the data comes from do.
  // The exact name is looked for first, as it also finds what the listing
  // cannot.
  name_search v3_file_search(pass.v3_name);
  name_search old_file_search(pass.old_name);
  search_current_folder({&v3_file_search, &old_file_search});
  const std::optional<pass_outcome> ending = ending_at_v3_name(pass);
  if (ending == pass_outcome::cannot_open) return {*ending};
  name_choice old_name = old_file_search.choice();
  if (ending == pass_outcome::found || v3_file_search.any_match()) {
    tidy_beside_found(pass, old_name);
    return {pass_outcome::found};
  }
  if (old_name.found == name_found::ambiguous) {
    return {pass_outcome::ambiguous, 0, 0, std::move(old_name.candidates)};
  }
  old_file input{};
  input.name = old_name.name.c_str();
  switch (platform::open_old_file(input.name, input.stream, input.at_open)) {
    case platform::open_result::opened:
      break;
    case platform::open_result::in_use:
      return {pass_outcome::in_use};
    case platform::open_result::refused:
      return {pass_outcome::cannot_open};
  }
  // Whole blocks are read straight into old_block, so a stream buffer would
  // only add a copy. Before any read, as setvbuf must be.
  (void)std::setvbuf(input.stream, nullptr, _IONBF, 0);
  // The claim lasts until the old file is closed, after the V3 file stands.
  // Nothing was written to the old file, so closing it cannot lose data.
  const platform::claim_result claim = platform::claim_folder(input.stream);
  const std::optional<pass_outcome> busy_ending =
      claim == platform::claim_result::busy ? ending_at_busy_claim(pass) : std::nullopt;
  pass_result result =
      busy_ending ? pass_result{*busy_ending} : convert_opened_file(pass, input, out);
  // A V3 file that appeared meanwhile: a leftover beside it is judged
  // against the file the pass has open.
  if (result.outcome == pass_outcome::found) {
    remove_second_name(pass.temp_name, pass.v3_name);
    (void)remove_leftover(pass.temp_name, &input.at_open);
  }
  platform::close_old_file(input.stream);
  platform::end_claim();
  return result;
}

}  // namespace

void run_upgrade_pass(const pass_table& pass, console& out) {
  report(pass, whole_pass(pass, out), out);
}

}  // namespace v3
