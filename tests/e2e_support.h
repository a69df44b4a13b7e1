// What the end-to-end tests share: the V3 files expected of given old files,
// the output expected of a pass, and one run of the program checked for what
// holds on every path. The test program's main (e2e_support.cpp) takes the
// program to test from its command line.
#pragma once

#include <gtest/gtest.h>

#include <cstddef>
#include <functional>
#include <string>
#include <vector>

#include "records/player_records.h"
#include "records/team_records.h"
#include "tests/run_program.h"
#include "tests/test_folder.h"

namespace v3::testing {

// The record sizes of the layouts, written out here for the tests (as the
// published team block is) rather than taken from the code under test: the
// sample files are made with the code's sizes, so a wrong one shows here.
inline constexpr std::size_t team_size = 496;
inline constexpr std::size_t team_v3_size = 574;
inline constexpr std::size_t player_size = 304;

using names = std::vector<std::string>;

// What "TEAMV3.DAT" must hold for `old_file`: bytes 0-494 of each record
// used, then zero bytes (header) or the published team block (data records).
bytes expected_teams(const bytes& old_file);

// What "PLAYERV3.DAT" must hold for `old_file`: the records used, with the
// four time values stored in every data record. The time texts are read
// here, not by the code under test, and only in the form that the sample
// data writes ("5:07", "42:59"); any other text is reported as a failure of
// the test. A test of other texts writes its expected values out itself.
bytes expected_players(const bytes& old_file);

// "Converting..." and the progress updates of a pass over `count` records,
// up to and including record `last` (by default the last one).
std::string converting(int count, int last = -1);

// One run of the program in `folder`, checked for what holds on every path:
// it exits with status 0, prints nothing on the error stream, and leaves the
// old files as they were; the Windows build ends its lines in CR LF. The
// output returned has LF line ends whatever the build.
run_result run_in(const test_folder& folder, const run_options& options = {});

// Both V3 files are exactly those of `teams` and `players`.
void expect_converted(const test_folder& folder, const bytes& teams, const bytes& players);

// A fresh folder holding the old files `teams` and `players`.
struct old_files {
  old_files(bytes team_file, bytes player_file);

  test_folder folder;
  bytes teams;
  bytes players;
};

// Waits, at most ten seconds, until `name` exists in `folder`.
bool wait_for(const test_folder& folder, const std::string& name);

// Output large enough that the program waits on a pipe that is not read
// while the team pass still writes TEAMV3.TMP.
inline constexpr int slow_count = 32767;

// Options under which `during` runs, given the program's process id, once
// the team pass of a folder of `slow_count` teams writes its temporary file:
// the program then waits on its unread output. `options` gives the rest.
run_options while_teams_are_written(const test_folder& folder,
                                    const std::function<void(int pid)>& during,
                                    run_options options = {});

// The cases of one test that do not run on this system. Each one skipped is
// named in the test's output as it is skipped; a test whose every case was
// skipped ends skipped, with their reasons, never passed:
//   if (skips.all_of(std::size(cases))) GTEST_SKIP() << skips.reasons();
class case_skips {
 public:
  // Says, on standard output, that the case `what` does not run here, and why.
  void skip(const std::string& what, const std::string& why);
  // True when each of the test's `cases` cases was skipped.
  bool all_of(std::size_t cases) const { return skipped_ == cases; }
  // Every case skipped, with its reason.
  const std::string& reasons() const { return reasons_; }

 private:
  std::size_t skipped_ = 0;
  std::string reasons_;
};

// Why the program cannot hold a read lease on its old files in `folder`
// (Linux: a file system or kernel without leases, or leases turned off), or
// nullptr when this process, owning a file there, gets one, as the program
// does on the old files it owns.
const char* why_no_lease(const test_folder& folder);

// Whether strace can trace here; `no_strace` is the reason to skip when it
// cannot.
bool strace_works(const test_folder& scratch);
inline constexpr const char* no_strace =
    "this test needs strace (Debian package strace), allowed to trace";

// The words that run the program under strace with `options`. LeakSanitizer
// cannot run under a tracer; a sanitizer build still checks everything else.
std::vector<std::string> under_strace(std::vector<std::string> options);

// Why a test does not run against the Windows build, which runs under wine.
inline constexpr const char* posix_links =
    "the links made here are POSIX symbolic links, which wine does not show to a Windows program "
    "as links (deleting one deletes the file it leads to)";
inline constexpr const char* wine_console =
    "wine puts a console of its own on a pseudo-terminal and redraws the text there with escape "
    "sequences: the bytes on the terminal are wine's, not the program's";

}  // namespace v3::testing
