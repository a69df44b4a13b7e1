#include "tests/e2e_support.h"

#include <fcntl.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string_view>
#include <system_error>
#include <thread>
#include <utility>

#include "records/le16.h"
#include "tests/line_ends.h"
#include "tests/published_team_block.h"

namespace v3::testing {
namespace {

int count_of(const bytes& old_file) {
  return get_le16_signed(old_file.data());
}

// Zero and negative counts still give one record, so the first record is always expected in the
// output.
int records_used(const bytes& old_file) {
  return count_of(old_file) < 2 ? 1 : count_of(old_file);
}

// Where each time text starts in an old player record, and where its value
// goes in the V3 record, as published for the V3 layout.
struct time_field_offsets {
  std::size_t text, value;
};
// A value can land inside an old text: the one from 212 goes to 208, within the text that starts
// at 206.
constexpr time_field_offsets time_fields[] = {{206, 206}, {212, 208}, {218, 218}, {224, 220}};

// The time value of a sample time text at the start of `text`: one or two
// digits of minutes, a colon, two digits of seconds and a NUL, worth
// minutes x 60 + seconds. Any other text fails the test and gives 0.
std::uint16_t sample_time_value(std::string_view text) {
  const auto digit = [&text](std::size_t at) {
    return at < text.size() && text[at] >= '0' && text[at] <= '9';
  };
  const auto value = [&text](std::size_t at) { return static_cast<unsigned>(text[at] - '0'); };
  // A digit in second place means two-digit minutes: "12:34" has its colon at 2 and gives 12 x 60
  // + 34 = 754, while "5:07" has it at 1 and gives 307.
  const std::size_t colon = digit(1) ? 2 : 1;
  if (!digit(0) || colon >= text.size() || text[colon] != ':' || !digit(colon + 1) ||
      !digit(colon + 2) || colon + 3 >= text.size() || text[colon + 3] != '\0') {
    ADD_FAILURE() << "expected_players reads only the sample data's time texts, not \""
                  << text.substr(0, text.find('\0')) << "\"";
    return 0;
  }
  const unsigned minutes = colon == 2 ? value(0) * 10 + value(1) : value(0);
  // Seconds above 59 are not refused, but even "99:99" gives 6039, which fits in 16 bits.
  return static_cast<std::uint16_t>(minutes * 60 + value(colon + 1) * 10 + value(colon + 2));
}

}  // namespace

// The old file must hold all the records its count calls for, since nothing here checks its
// length.
bytes expected_teams(const bytes& old_file) {
  bytes v3;
  for (int n = 1; n <= records_used(old_file); ++n) {
    const auto record = old_file.begin() + static_cast<std::ptrdiff_t>((n - 1) * team_size);
    v3.insert(v3.end(), record, record + 495);
    // The first record gets zeros of the same length as the block, so all output records are
    // equally long.
    if (n == 1) {
      v3.insert(v3.end(), published_team_block.size(), 0);
    } else {
      v3.insert(v3.end(), published_team_block.begin(), published_team_block.end());
    }
  }
  return v3;
}

bytes expected_players(const bytes& old_file) {
  bytes v3(old_file.begin(),
           old_file.begin() + static_cast<std::ptrdiff_t>(records_used(old_file) * player_size));
  // Record 1 stays as copied; times are converted from record 2 on.
  for (int n = 2; n <= records_used(old_file); ++n) {
    const std::size_t start = static_cast<std::size_t>(n - 1) * player_size;
    // Texts are read from the old file, not from the copy, where a value already written may have
    // overwritten the next text.
    const char* record = reinterpret_cast<const char*>(old_file.data()) + start;
    for (const time_field_offsets& field : time_fields) {
      const std::string_view text(record + field.text, player_size - field.text);
      put_le16(v3.data() + start + field.value, sample_time_value(text));
    }
  }
  return v3;
}

// Gives up after 1000 tries 10 ms apart, so a missing file costs at least ten seconds.
bool wait_for(const test_folder& folder, const std::string& name) {
  for (int i = 0; i < 1000; ++i) {
    if (folder.exists(name)) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return false;
}

run_options while_teams_are_written(const test_folder& folder,
                                    const std::function<void(int pid)>& during,
                                    run_options options) {
  options.before_reading = [&folder, during](int pid) {
    // Once it holds a record: the pass has begun its file, marked it and
    // checked that the name is its own.
    bool written = false;
    for (int i = 0; i < 1000 && !written; ++i) {
      std::error_code no_file;
      written = std::filesystem::file_size(folder / "TEAMV3.TMP", no_file) > 0 && !no_file;
      if (!written) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    ASSERT_TRUE(written) << "TEAMV3.TMP never held a record";
    during(pid);
  };
  return options;
}

bool strace_works(const test_folder& scratch) {
  return run_command({"strace", "-o", (scratch / "probe").string(), "true"}, scratch.path())
             .exit_status == 0;
}

std::vector<std::string> under_strace(std::vector<std::string> options) {
  const char* sanitizer_options = std::getenv("ASAN_OPTIONS");
  // Leak detection does not work under ptrace, which strace uses. The setting comes last so that
  // it overrides an earlier one in the same list.
  const std::string traced_options =
      std::string(sanitizer_options != nullptr ? sanitizer_options : "") + ":detect_leaks=0";
  std::vector<std::string> words = {"strace", "-E", "ASAN_OPTIONS=" + traced_options};
  words.insert(words.end(), options.begin(), options.end());
  return words;
}

// A negative `last` means all records: converting(3, -1) gives the heading, then
// "002/003\r003/003\r". A count below 2 then gives the heading alone.
std::string converting(int count, int last) {
  if (last < 0) last = count;
  std::string text = "Converting...\n";
  char line[32];
  for (int n = 2; n <= last; ++n) {
    std::snprintf(line, sizeof line, "%03d/%03d\r", n, count);
    text += line;
  }
  return text;
}

run_result run_in(const test_folder& folder, const run_options& options) {
  // A link that cannot be followed (a loop) is no file to compare.
  std::error_code no_file;
  const bool has_teams =
      folder.exists("TEAM.DAT") && std::filesystem::is_regular_file(folder / "TEAM.DAT", no_file);
  const bool has_players = folder.exists("PLAYER.DAT") &&
                           std::filesystem::is_regular_file(folder / "PLAYER.DAT", no_file);
  // The old contents must be read before the run, or a change made by the program would go unseen.
  const bytes teams = has_teams ? folder.read("TEAM.DAT") : bytes();
  const bytes players = has_players ? folder.read("PLAYER.DAT") : bytes();
  run_result result = run_program(folder.path(), options);
  if (windows_program()) {
    EXPECT_TRUE(every_line_feed_follows_a_carriage_return(result.out));
    // With line ends made alike, tests can compare one expected text for both builds.
    result.out = without_carriage_returns_before_line_feeds(result.out);
  }
  // These are EXPECT checks, so the caller gets the result even when one fails. Any run that
  // should end with another status or write to stderr does not belong here.
  EXPECT_TRUE(result.exited) << "the program did not exit normally";
  EXPECT_EQ(result.exit_status, 0);
  EXPECT_EQ(result.err, "");
  if (has_teams) {
    EXPECT_TRUE(same_bytes("TEAM.DAT", folder.read("TEAM.DAT"), teams, team_size));
  }
  if (has_players) {
    EXPECT_TRUE(same_bytes("PLAYER.DAT", folder.read("PLAYER.DAT"), players, player_size));
  }
  return result;
}

void expect_converted(const test_folder& folder, const bytes& teams, const bytes& players) {
  EXPECT_TRUE(
      same_bytes("TEAMV3.DAT", folder.read("TEAMV3.DAT"), expected_teams(teams), team_v3_size));
  EXPECT_TRUE(same_bytes("PLAYERV3.DAT", folder.read("PLAYERV3.DAT"), expected_players(players),
                         player_size));
}

void case_skips::skip(const std::string& what, const std::string& why) {
  // Not in GoogleTest's own words for a skipped test ("[  SKIPPED ]"), which
  // ctest would take for the whole test's skip.
  std::printf("case not run here: %s: %s\n", what.c_str(), why.c_str());
  // Flushed at once so that the line is not lost if a later case crashes.
  std::fflush(stdout);
  ++skipped_;
  if (!reasons_.empty()) reasons_ += "; ";
  reasons_ += what + ": " + why;
}

// Null means that a lease was granted; otherwise the text is a literal that the caller must not
// free.
const char* why_no_lease(const test_folder& folder) {
  folder.write("lease-probe", {1});
  // A read lease is granted only on a descriptor opened read-only.
  const int fd = open((folder / "lease-probe").c_str(), O_RDONLY | O_CLOEXEC);
  const bool leased = fd >= 0 && fcntl(fd, F_SETLEASE, F_RDLCK) == 0;
  // Closing the only descriptor also gives up the lease.
  if (fd >= 0) close(fd);
  std::filesystem::remove(folder / "lease-probe");
  return leased ? nullptr
                : "no read lease can be had here (a file system or kernel without leases, or "
                  "/proc/sys/fs/leases-enable is 0): the program then relies on the change check "
                  "alone (Changes.*)";
}

old_files::old_files(bytes team_file, bytes player_file)
    : teams(std::move(team_file)), players(std::move(player_file)) {
  // Written from the members, because the parameters have been moved from.
  folder.write("TEAM.DAT", teams);
  folder.write("PLAYER.DAT", players);
}

}  // namespace v3::testing

// The program to test may follow "--": an emulator and its arguments, then
// the program. By default it is the program built beside this test. Before
// "--", "--windows" says that the program is the Windows build.
int main(int argc, char** argv) {
  ::testing::InitGoogleTest(&argc, argv);
  std::vector<std::string> command;
  bool windows = false;
  int i = 1;
  // InitGoogleTest has already removed the options it knows, so anything left before "--" other
  // than "--windows" is an error.
  for (; i < argc && std::string(argv[i]) != "--"; ++i) {
    if (std::string(argv[i]) != "--windows") {
      std::fprintf(stderr, "usage: %s [GTEST_OPTION...] [--windows] [-- COMMAND...]\n", argv[0]);
      return 2;
    }
    windows = true;
  }
  // The increment steps over "--". Without one, i is already argc, the loop does not run and the
  // default program is used.
  for (++i; i < argc; ++i) command.emplace_back(argv[i]);
  if (command.empty()) command.emplace_back(V3UPGRADE_PROGRAM);
  v3::testing::set_program_command(command);
  v3::testing::set_windows_program(windows);
  return RUN_ALL_TESTS();
}
