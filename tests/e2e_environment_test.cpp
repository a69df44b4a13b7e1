// End-to-end tests of the environments that shells, scripts and schedulers
// make: closed descriptors, a console that goes away, interrupting signals,
// another run converting the same file, and names that would block an open.
// In each, the files must be exactly those of a plain run, or absent.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <filesystem>
#include <functional>
#include <iterator>
#include <string>
#include <thread>
#include <vector>

#include "platform/interrupting_signals.h"
#include "tests/e2e_support.h"
#include "tools/sample_data.h"

namespace v3::testing {
namespace {

constexpr const char* wine_signals =
    "the Windows build is ended by console events, not POSIX signals, and wine turns only "
    "SIGINT into one (Ctrl-C)";
constexpr const char* wine_locks =
    "a lock that this POSIX test process takes is not one that the Windows build under wine sees";

// Why a closed descriptor cannot be tested against the Windows build: no
// Windows program can be started that way, and what wine makes of it is a
// fault of wine's that ends the program. Wine's start-up takes the lowest
// free descriptors for itself, so a closed 1 becomes wine's connection to its
// server; it then makes the program's standard handles from descriptors 0 to
// 2, so the program's output is written into that connection, and the server
// ends the process at the first message (with SIGQUIT, which wine turns into
// exit status 0). Whether the server reads the bytes before the run ends
// depends on timing. The Windows case that does exist, a program started
// with no standard handles, is WindowsProgramStartedWithoutStandardHandles.
constexpr const char* wine_closed_descriptors =
    "wine takes a closed standard descriptor for its own connection to the wine server and "
    "gives it to the program as a standard handle; no Windows program starts that way";

struct console_case {
  const char* what = "";
  run_options options;
  std::size_t bytes_read = 0;          // how much of the full output arrives
  const char* windows_skip = nullptr;  // why the Windows build cannot run this case
};

TEST(Environment, ConsoleThatIsClosedFullOrGoneChangesNoFile) {
  run_options stdin_and_stdout_closed;
  stdin_and_stdout_closed.closed_descriptors = {0, 1};
  run_options all_three_closed;
  all_three_closed.closed_descriptors = {0, 1, 2};
  run_options full_device;
  full_device.output_device = "/dev/full";
  run_options reader_gone;
  reader_gone.read_at_most = 20;
  const console_case cases[] = {
      {"standard input and output closed", stdin_and_stdout_closed, 0, wine_closed_descriptors},
      {"all three standard descriptors closed", all_three_closed, 0, wine_closed_descriptors},
      {"standard output /dev/full", full_device, 0},
      {"a reader that stops after 20 bytes", reader_gone, 20},
  };
  const std::string full_output = converting(7000) + converting(7000);
  case_skips skips;
  for (const console_case& c : cases) {
    SCOPED_TRACE(c.what);
    if (windows_program() && c.windows_skip != nullptr) {
      skips.skip(c.what, c.windows_skip);
      continue;
    }
    const auto& [folder, teams, players] =
        old_files(sample_team_file(7000), sample_player_file(7000));
    // The Windows build's first line end is one byte longer: CR LF.
    const std::size_t first_line_bytes = converting(7000, 1).size();
    const std::size_t line_end_bytes = windows_program() && c.bytes_read > first_line_bytes ? 1 : 0;
    EXPECT_EQ(run_in(folder, c.options).out, full_output.substr(0, c.bytes_read - line_end_bytes));
    expect_converted(folder, teams, players);
    EXPECT_EQ(folder.names(), (names{"PLAYER.DAT", "PLAYERV3.DAT", "TEAM.DAT", "TEAMV3.DAT"}));
  }
  if (skips.all_of(std::size(cases))) GTEST_SKIP() << skips.reasons();
}

// On Windows a GUI program, a service or a scheduler can start the program
// with no standard handles at all, or with invalid ones, and without a
// console. It must convert exactly, print nowhere and end by itself (it has
// no console window of its own to keep open).
TEST(Environment, WindowsProgramStartedWithoutStandardHandlesConverts) {
  if (!windows_program()) GTEST_SKIP() << "only a Windows program can start without handles";
  for (const char* mode : {"null-handles", "invalid-handles", "detached"}) {
    SCOPED_TRACE(mode);
    const auto& [folder, teams, players] =
        old_files(sample_team_file(7000), sample_player_file(7000));
    const run_result result =
        run_command(windows_tool_command("v3upgrade_launcher.exe", {mode}), folder.path());
    EXPECT_TRUE(result.exited);
    EXPECT_EQ(result.exit_status, 0) << result.err;
    EXPECT_EQ(result.out, "");
    EXPECT_EQ(result.err, "");
    expect_converted(folder, teams, players);
    EXPECT_EQ(folder.names(), (names{"PLAYER.DAT", "PLAYERV3.DAT", "TEAM.DAT", "TEAMV3.DAT"}));
  }
}

// A non-blocking pipe refuses bytes while it is full; the reader comes late,
// and the message at the very end must still arrive.
TEST(Environment, NonBlockingOutputReadLateGetsEveryByte) {
  test_folder folder;
  folder.write("TEAM.DAT", cut(sample_team_file(slow_count), (slow_count - 1) * team_size));
  const bytes players = sample_player_file(3000);
  folder.write("PLAYER.DAT", players);
  run_options options;
  options.nonblocking_output = true;
  options.before_reading = [](int) { std::this_thread::sleep_for(std::chrono::milliseconds(300)); };
  EXPECT_EQ(run_in(folder, options).out,
            converting(slow_count) +
                "TEAM.DAT is missing record 32767 of 32767 - not converted.\n" + converting(3000));
  EXPECT_EQ(folder.names(), (names{"PLAYER.DAT", "PLAYERV3.DAT", "TEAM.DAT"}));
}

// Each interrupting signal, delivered while the team pass writes its
// temporary file: the file goes, and the program ends by that signal.
TEST(Environment, InterruptingSignalRemovesTheTemporaryFile) {
  // Under wine only SIGINT reaches the Windows build, as the Ctrl-C event;
  // the others end wine itself, with nothing of the program's run.
  const std::vector<int> signals =
      windows_program() ? std::vector<int>{SIGINT}
                        : std::vector<int>(std::begin(platform::interrupting_signals),
                                           std::end(platform::interrupting_signals));
  for (const int signal_number : signals) {
    SCOPED_TRACE("signal " + std::to_string(signal_number));
    const auto& [folder, teams, players] =
        old_files(sample_team_file(slow_count), sample_player_file(100));
    const run_result interrupted = run_program(
        folder.path(),
        while_teams_are_written(folder, [signal_number](int pid) { kill(pid, signal_number); }));
    // A Windows program ended by Ctrl-C has no signal to end by; how wine
    // reports its end is wine's.
    if (!windows_program()) {
      EXPECT_FALSE(interrupted.exited);
      EXPECT_EQ(interrupted.signal, signal_number);
    }
    EXPECT_EQ(folder.names(), (names{"PLAYER.DAT", "TEAM.DAT"}));

    EXPECT_EQ(run_in(folder).out, converting(slow_count) + converting(100));
    expect_converted(folder, teams, players);
  }
}

// A hangup that was ignored when the program started (nohup) stays ignored:
// the conversion outlives the closed terminal.
TEST(Environment, IgnoredHangupStaysIgnored) {
  if (windows_program()) GTEST_SKIP() << wine_signals;
  const auto& [folder, teams, players] =
      old_files(sample_team_file(slow_count), sample_player_file(100));
  run_options nohup;
  nohup.ignored_signals = {SIGHUP};
  const run_options options = while_teams_are_written(
      folder, [](int pid) { kill(pid, SIGHUP); }, nohup);
  EXPECT_EQ(run_in(folder, options).out, converting(slow_count) + converting(100));
  expect_converted(folder, teams, players);
}

// A V3 file that appears while the pass writes, under its own name or in
// another letter case, is never replaced and counts as the V3 file, as at
// the start: no second V3 file is made.
TEST(Environment, V3FileThatAppearsDuringThePassIsKept) {
  for (const char* v3_name : {"TEAMV3.DAT", "teamv3.dat"}) {
    SCOPED_TRACE(v3_name);
    const auto& [folder, teams, players] =
        old_files(sample_team_file(slow_count), sample_player_file(100));
    const run_options options = while_teams_are_written(folder, [&folder = folder, v3_name](int) {
      folder.write(v3_name, {'m', 'i', 'n', 'e'});
    });
    EXPECT_EQ(
        run_in(folder, options).out,
        converting(slow_count) + "TEAMV3.DAT found - conversion already done.\n" + converting(100));
    EXPECT_EQ(folder.read(v3_name), (bytes{'m', 'i', 'n', 'e'}));
    names expected{"PLAYER.DAT", "PLAYERV3.DAT", "TEAM.DAT", v3_name};
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(folder.names(), expected);
  }
}

// While another run holds the claim on an old file, its pass touches
// nothing, not even that run's temporary file; the other pass converts.
TEST(Environment, FileClaimedByAnotherRunIsLeftToIt) {
  if (windows_program()) GTEST_SKIP() << wine_locks;
  struct claim_case {
    const char* old_name;
    const char* temp_name;
    std::string expected;
    names left;
  };
  const claim_case cases[] = {
      {"TEAM.DAT",
       "TEAMV3.TMP",
       "TEAM.DAT is being converted by another run - not converted.\n" + converting(4),
       {"PLAYER.DAT", "PLAYERV3.DAT", "TEAM.DAT", "TEAMV3.TMP"}},
      {"PLAYER.DAT",
       "PLAYERV3.TMP",
       converting(3) + "PLAYER.DAT is being converted by another run - not converted.\n",
       {"PLAYER.DAT", "PLAYERV3.TMP", "TEAM.DAT", "TEAMV3.DAT"}},
  };
  for (const claim_case& c : cases) {
    SCOPED_TRACE(c.old_name);
    const auto& [folder, teams, players] = old_files(sample_team_file(3), sample_player_file(4));
    folder.write(c.temp_name, {1, 2, 3});
    const int held = open((folder / c.old_name).c_str(), O_RDONLY | O_CLOEXEC);
    ASSERT_GE(held, 0);
    ASSERT_EQ(flock(held, LOCK_EX | LOCK_NB), 0);
    EXPECT_EQ(run_in(folder).out, c.expected);
    EXPECT_EQ(folder.read(c.temp_name), (bytes{1, 2, 3}));
    close(held);
    EXPECT_EQ(folder.names(), c.left);
  }
}

// Two runs at once in one folder: the second, started while the first writes
// the team file's temporary file, leaves that file to the first and converts
// the player file; the first then finds the player file done.
TEST(Environment, SecondRunLeavesTheFileToTheFirst) {
  const auto& [folder, teams, players] =
      old_files(sample_team_file(slow_count), sample_player_file(100));
  run_result second;
  const run_options first = while_teams_are_written(
      folder, [&folder = folder, &second](int) { second = run_in(folder); });
  EXPECT_EQ(run_in(folder, first).out,
            converting(slow_count) + "PLAYERV3.DAT found - conversion already done.\n");
  EXPECT_EQ(second.out,
            "TEAM.DAT is being converted by another run - not converted.\n" + converting(100));
  expect_converted(folder, teams, players);
  EXPECT_EQ(folder.names(), (names{"PLAYER.DAT", "PLAYERV3.DAT", "TEAM.DAT", "TEAMV3.DAT"}));
}

// While the pass holds the claim no other run can use its temporary name,
// so a file removed or replaced there was another program's doing, and the
// pass says so. It moves nothing into place and removes nothing: what
// stands there is not its file. (Unclaimed, where locks are refused, it
// would take that for another run's.)
TEST(Environment, TemporaryFileTakenAwayIsReportedAndLeftAlone) {
  struct taken_case {
    const char* what;
    bool replaced;
    names left;
  };
  const taken_case cases[] = {
      {"removed", false, {"PLAYER.DAT", "PLAYERV3.DAT", "TEAM.DAT"}},
      {"replaced", true, {"PLAYER.DAT", "PLAYERV3.DAT", "TEAM.DAT", "TEAMV3.TMP"}},
  };
  for (const taken_case& c : cases) {
    SCOPED_TRACE(c.what);
    const auto& [folder, teams, players] =
        old_files(sample_team_file(slow_count), sample_player_file(100));
    const run_options options = while_teams_are_written(folder, [&folder = folder, &c](int) {
      ASSERT_TRUE(std::filesystem::remove(folder / "TEAMV3.TMP"));
      if (c.replaced) folder.write("TEAMV3.TMP", {1, 2, 3});
    });
    EXPECT_EQ(run_in(folder, options).out,
              converting(slow_count) +
                  "TEAMV3.TMP was removed or replaced by another program - not converted.\n" +
                  converting(100));
    if (c.replaced) {
      EXPECT_EQ(folder.read("TEAMV3.TMP"), (bytes{1, 2, 3}));
    }
    EXPECT_EQ(folder.names(), c.left);
  }
}

// Nothing the program opens may make it wait: a FIFO is reported with the
// pass's own messages (a leftover one under the temporary name is removed).
TEST(Environment, FifoUnderAnyNameNeverBlocks) {
  struct fifo_case {
    const char* name;
    std::string expected;
    names left;
  };
  const fifo_case cases[] = {
      {"TEAM.DAT",
       "Can't open team.dat\n" + converting(4),
       {"PLAYER.DAT", "PLAYERV3.DAT", "TEAM.DAT"}},
      {"PLAYER.DAT",
       converting(3) + "Can't open PLAYER.DAT\n",
       {"PLAYER.DAT", "TEAM.DAT", "TEAMV3.DAT"}},
      {"TEAMV3.DAT",
       "TEAMV3.DAT found - conversion already done.\n" + converting(4),
       {"PLAYER.DAT", "PLAYERV3.DAT", "TEAM.DAT", "TEAMV3.DAT"}},
      {"PLAYERV3.DAT",
       converting(3) + "PLAYERV3.DAT found - conversion already done.\n",
       {"PLAYER.DAT", "PLAYERV3.DAT", "TEAM.DAT", "TEAMV3.DAT"}},
      {"TEAMV3.TMP",
       converting(3) + converting(4),
       {"PLAYER.DAT", "PLAYERV3.DAT", "TEAM.DAT", "TEAMV3.DAT"}},
  };
  case_skips skips;
  for (const fifo_case& c : cases) {
    SCOPED_TRACE(c.name);
    if (windows_program() && std::string(c.name) == "TEAMV3.TMP") {
      skips.skip(c.name, "no Windows folder can hold a FIFO, and wine cannot remove one");
      continue;
    }
    test_folder folder;
    if (std::string(c.name) != "TEAM.DAT") folder.write("TEAM.DAT", sample_team_file(3));
    if (std::string(c.name) != "PLAYER.DAT") folder.write("PLAYER.DAT", sample_player_file(4));
    ASSERT_EQ(mkfifo((folder / c.name).c_str(), 0666), 0);
    const run_result result = run_in(folder);
    EXPECT_FALSE(result.timed_out);
    EXPECT_EQ(result.out, c.expected);
    EXPECT_EQ(folder.names(), c.left);
  }
  if (skips.all_of(std::size(cases))) GTEST_SKIP() << skips.reasons();
}

}  // namespace
}  // namespace v3::testing
