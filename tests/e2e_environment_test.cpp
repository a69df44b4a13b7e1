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
#include <fstream>
#include <functional>
#include <initializer_list>
#include <iterator>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "platform/interrupting_signals.h"
#include "platform/new_file.h"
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

// Opens `path` as a live run holds its temporary file: open for writing,
// with the lock of its live mark. Returns the descriptor, or -1.
int hold_as_live_run(const std::filesystem::path& path) {
  const int fd = open(path.c_str(), O_WRONLY | O_CLOEXEC);
  struct flock mark {};
  mark.l_type = F_WRLCK;
  mark.l_whence = SEEK_SET;
  mark.l_start = static_cast<off_t>(platform::live_mark_offset);
  mark.l_len = 1;
  if (fd >= 0 && fcntl(fd, F_OFD_SETLK, &mark) != 0) {
    close(fd);
    return -1;
  }
  return fd;
}

// Another run shows itself by its marked temporary file: a pass then
// touches nothing of its names, whether or not the folder is claimed (a
// folder that cannot be read cannot be). A lock that shows no run, on the
// folder (a wrapper that keeps a scheduled job single, `flock . v3upgrade`)
// or on the old file, keeps no pass from its work: leftovers of a killed
// run go, and the files are converted. A pass that finds its V3 file done
// says so, and leaves a live run's file.
TEST(Environment, OnlyALiveRunKeepsAPassFromItsFiles) {
  if (windows_program()) GTEST_SKIP() << wine_locks;
  struct claim_case {
    const char* what;
    const char* locked;  // the name the test flocks, "." for the folder; nullptr for none
    names written;       // written with {1, 2, 3} before the run
    names live;          // of those, the ones held as a live run holds its file
    std::string expected;
    names left;
  };
  const std::string both_claimed =
      "TEAM.DAT is being converted by another run - not converted.\n"
      "PLAYER.DAT is being converted by another run - not converted.\n";
  const names converted{"PLAYER.DAT", "PLAYERV3.DAT", "TEAM.DAT", "TEAMV3.DAT"};
  const claim_case cases[] = {
      {"the folder claimed by a live run",
       ".",
       {"TEAMV3.TMP", "PLAYERV3.TMP"},
       {"TEAMV3.TMP", "PLAYERV3.TMP"},
       both_claimed,
       {"PLAYER.DAT", "PLAYERV3.TMP", "TEAM.DAT", "TEAMV3.TMP"}},
      {"a live run in a folder that no claim covers",
       nullptr,
       {"TEAMV3.TMP", "PLAYERV3.TMP"},
       {"TEAMV3.TMP", "PLAYERV3.TMP"},
       both_claimed,
       {"PLAYER.DAT", "PLAYERV3.TMP", "TEAM.DAT", "TEAMV3.TMP"}},
      {"the folder locked by a wrapper, beside a killed run's leftovers",
       ".",
       {"TEAMV3.TMP", "PLAYERV3.TMP"},
       {},
       converting(3) + converting(4),
       converted},
      {"the folder claimed by a live run, the team file found",
       ".",
       {"TEAMV3.DAT", "TEAMV3.TMP", "PLAYERV3.TMP"},
       {"TEAMV3.TMP", "PLAYERV3.TMP"},
       "TEAMV3.DAT found - conversion already done.\n"
       "PLAYER.DAT is being converted by another run - not converted.\n",
       {"PLAYER.DAT", "PLAYERV3.TMP", "TEAM.DAT", "TEAMV3.DAT", "TEAMV3.TMP"}},
      {"the folder locked by a wrapper, the team file found beside a leftover",
       ".",
       {"TEAMV3.DAT", "TEAMV3.TMP"},
       {},
       "TEAMV3.DAT found - conversion already done.\n" + converting(4),
       converted},
      {"the old team file locked",
       "TEAM.DAT",
       {"TEAMV3.TMP"},
       {},
       converting(3) + converting(4),
       converted},
  };
  for (const claim_case& c : cases) {
    SCOPED_TRACE(c.what);
    const auto& [folder, teams, players] = old_files(sample_team_file(3), sample_player_file(4));
    for (const std::string& name : c.written) folder.write(name, {1, 2, 3});
    std::vector<int> held;
    if (c.locked != nullptr) {
      held.push_back(open((folder / c.locked).c_str(), O_RDONLY | O_CLOEXEC));
      ASSERT_GE(held.back(), 0);
      ASSERT_EQ(flock(held.back(), LOCK_EX | LOCK_NB), 0);
    }
    for (const std::string& name : c.live) {
      held.push_back(hold_as_live_run(folder / name));
      ASSERT_GE(held.back(), 0) << name;
    }
    EXPECT_EQ(run_in(folder).out, c.expected);
    for (const std::string& name : c.live) {
      EXPECT_EQ(folder.read(name), (bytes{1, 2, 3})) << name;
    }
    for (const int fd : held) close(fd);
    EXPECT_EQ(folder.names(), c.left);
  }
}

// Two runs at once in one folder: the second, started while the first writes
// the team file's temporary file, finds it a live run's and touches nothing
// of the team pass's names; its player pass, which no live run has begun,
// converts. The first run then finds the player file converted.
TEST(Environment, SecondRunLeavesTheFirstItsFile) {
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

// Why strace cannot attach here to a process that this test started, or
// nullptr when it can: Yama lets only a process's ancestors attach (scope 1)
// unless the tracer may trace any process, as root may (scope 1 and 2);
// scope 3 lets none.
const char* why_no_attach() {
  std::ifstream file("/proc/sys/kernel/yama/ptrace_scope");
  int scope = 0;
  if (!(file >> scope)) return nullptr;
  if (scope >= 3) return "Yama's ptrace_scope 3 lets no process attach to another";
  if (scope >= 1 && geteuid() != 0) {
    return "Yama's ptrace_scope lets only root attach strace to a process it did not start";
  }
  return nullptr;
}

// Whether `pid` is traced now, waiting at most ten seconds for a tracer
// that is attaching to it.
bool traced(int pid) {
  const std::string status = "/proc/" + std::to_string(pid) + "/status";
  for (int tries = 0; tries < 1000; ++tries) {
    std::ifstream file(status);
    std::string line;
    while (std::getline(file, line)) {
      if (line.rfind("TracerPid:", 0) == 0 && std::stoi(line.substr(10)) != 0) return true;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return false;
}

// Waits, at most a minute, until the file `path` holds `text`.
bool wait_for_text(const std::filesystem::path& path, const std::string& text) {
  for (int tries = 0; tries < 6000; ++tries) {
    std::ifstream file(path, std::ios::binary);
    const std::string held((std::istreambuf_iterator<char>(file)),
                           std::istreambuf_iterator<char>());
    if (held.find(text) != std::string::npos) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return false;
}

// The application saves by moving a new TEAM.DAT over the old one while a
// run is at its move, and a second run starts then. The second run must
// leave the first run's temporary file alone, and the first must move
// nothing but its own whole file: a second run that took the name and was
// killed at its second write would leave the V3 header alone there, and a
// move by name would report it done. The first run is held at the move by
// strace, attached once it writes the team file (it then waits on its
// unread output), until the second run has ended; the second run is killed
// by strace at its second write of the temporary file, should it get there.
TEST(Environment, SaveByRenameDuringTheMoveLeavesTheFirstRunItsOwnFile) {
  if (windows_program()) GTEST_SKIP() << "strace holds and kills POSIX programs only";
  const test_folder scratch;
  if (!strace_works(scratch)) GTEST_SKIP() << no_strace;
  if (const char* why = why_no_attach()) GTEST_SKIP() << why;
  const old_files old(sample_team_file(slow_count), sample_player_file(100));
  // Named apart, as a lambda cannot capture a structured binding everywhere.
  const test_folder& folder = old.folder;
  const bytes& teams = old.teams;
  const bytes& players = old.players;
  bytes saved = teams;
  saved[99 * team_size + 10] ^= 0x5a;  // record 100, changed by the save
  const std::filesystem::path log = scratch / "first.log";
  std::unique_ptr<background_command> holder;
  std::thread during;
  bool held = false;
  run_result second;
  run_options second_options;
  second_options.run_under =
      under_strace({"-o", "/dev/null", "-P", (folder / "TEAMV3.TMP").string(), "-e", "trace=write",
                    "-e", "inject=write:signal=SIGKILL:when=2"});
  run_options first;
  first.before_reading = [&](int pid) {
    ASSERT_TRUE(wait_for(folder, "TEAMV3.TMP"));
    holder = std::make_unique<background_command>(
        std::vector<std::string>{"strace", "-p", std::to_string(pid), "-o", log.string(), "-e",
                                 "trace=linkat", "-e", "inject=linkat:delay_enter=100s:when=1"},
        scratch.path());
    ASSERT_TRUE(traced(pid)) << "strace did not attach to the first run";
    during = std::thread([&] {
      held = wait_for_text(log, "linkat(");
      if (held) {
        folder.write("TEAM.NEW", saved);
        std::filesystem::rename(folder / "TEAM.NEW", folder / "TEAM.DAT");
        second = run_program(folder.path(), second_options);
      }
      holder.reset();  // strace ends, and the first run makes its move
    });
  };
  const run_result result = run_program(folder.path(), first);
  if (during.joinable()) during.join();
  ASSERT_TRUE(held) << "the first run never came to its move";
  EXPECT_EQ(result.exit_status, 0);
  EXPECT_EQ(result.err, "");
  EXPECT_EQ(second.out,
            "TEAM.DAT is being converted by another run - not converted.\n" + converting(100));
  EXPECT_EQ(result.out, converting(slow_count) + "PLAYERV3.DAT found - conversion already done.\n");
  const bytes made = folder.read("TEAMV3.DAT");
  EXPECT_TRUE(made == expected_teams(teams) || made == expected_teams(saved))
      << "TEAMV3.DAT, of " << made.size() << " bytes, is the conversion of no version of TEAM.DAT";
  EXPECT_EQ(folder.read("TEAM.DAT"), saved);
  EXPECT_EQ(folder.read("PLAYERV3.DAT"), expected_players(players));
  EXPECT_EQ(folder.names(), (names{"PLAYER.DAT", "PLAYERV3.DAT", "TEAM.DAT", "TEAMV3.DAT"}));
}

// Gives `folder` and its old files to a user that no account needs to have,
// makes it a drop folder (mode 0333: written and searched, never read), and
// has each of `runs` run as that user. Root only.
void make_drop_folder(const test_folder& folder, std::initializer_list<run_options*> runs) {
  constexpr unsigned runner = 4242;
  constexpr unsigned runner_group = 4343;
  for (const char* name : {"TEAM.DAT", "PLAYER.DAT", "."}) {
    ASSERT_EQ(chown((folder / name).c_str(), runner, runner_group), 0) << name;
  }
  ASSERT_EQ(chmod(folder.path().c_str(), 0333), 0);
  for (run_options* options : runs) {
    options->uid = runner;
    options->gid = runner_group;
  }
}

// Two runs that cannot see each other's claim meet in one folder: in a
// drop folder, which its runner may write and search but not read, so that
// no claim can be had there; and where the second run's claim is refused,
// as the flock of a Linux run and the mutex of a Windows run on one share
// never meet. The first run is held at its move by strace, attached once it
// writes the team file, until the second run has ended; the second is killed
// by strace at its second write of the team file's temporary file, should it
// write one. A move by name would then put the second run's half-written
// file in and report it done. Each run must move only its own file: the
// second leaves the first's marked file and converts the players, and the
// first then finds them done.
TEST(Environment, RunsThatSeeNoClaimMoveOnlyTheirOwnFiles) {
  if (windows_program()) GTEST_SKIP() << "strace holds and kills POSIX programs only";
  const test_folder scratch;
  if (!strace_works(scratch)) GTEST_SKIP() << no_strace;
  if (const char* why = why_no_attach()) GTEST_SKIP() << why;
  struct meeting_case {
    const char* what;
    bool unreadable_folder;  // mode 0333, both runs as another user
    bool claim_refused;      // the second run's flock fails with ENOLCK
  };
  const meeting_case cases[] = {
      {"a folder that can be written but not read", true, false},
      {"the second run's claim refused", false, true},
  };
  case_skips skips;
  for (const meeting_case& c : cases) {
    SCOPED_TRACE(c.what);
    if (c.unreadable_folder && geteuid() != 0) {
      skips.skip(c.what,
                 "only root can run the program as another user, for whom the folder "
                 "cannot be read (root reads every folder)");
      continue;
    }
    const old_files old(sample_team_file(slow_count), sample_player_file(100));
    const test_folder& folder = old.folder;
    const std::filesystem::path log =
        scratch / (std::string("first-") + (c.claim_refused ? "r" : "u") + ".log");
    run_options first;
    run_options second;
    if (c.unreadable_folder) {
      ASSERT_NO_FATAL_FAILURE(make_drop_folder(folder, {&first, &second}));
    }
    std::vector<std::string> killer{
        "-o", "/dev/null",         "-P", (folder / "TEAMV3.TMP").string(),
        "-e", "trace=write,flock", "-e", "inject=write:signal=SIGKILL:when=2"};
    if (c.claim_refused) {
      killer.insert(killer.end(), {"-e", "inject=flock:error=ENOLCK"});
    }
    second.run_under = under_strace(killer);
    std::unique_ptr<background_command> holder;
    std::thread during;
    bool held = false;
    run_result second_result;
    first.before_reading = [&](int pid) {
      ASSERT_TRUE(wait_for(folder, "TEAMV3.TMP"));
      holder = std::make_unique<background_command>(
          std::vector<std::string>{"strace", "-p", std::to_string(pid), "-o", log.string(), "-e",
                                   "trace=linkat,renameat2", "-e",
                                   "inject=linkat,renameat2:delay_enter=100s:when=1"},
          scratch.path());
      ASSERT_TRUE(traced(pid)) << "strace did not attach to the first run";
      during = std::thread([&] {
        held = wait_for_text(log, "\"TEAMV3.DAT\"");  // the move, by link or by name
        if (held) second_result = run_program(folder.path(), second);
        holder.reset();  // strace ends, and the first run makes its move
      });
    };
    const run_result result = run_program(folder.path(), first);
    if (during.joinable()) during.join();
    ASSERT_EQ(chmod(folder.path().c_str(), 0755), 0);
    ASSERT_TRUE(held) << "the first run never came to its move";
    EXPECT_EQ(result.err, "");
    EXPECT_EQ(second_result.out,
              "TEAM.DAT is being converted by another run - not converted.\n" + converting(100));
    EXPECT_EQ(result.out,
              converting(slow_count) + "PLAYERV3.DAT found - conversion already done.\n");
    expect_converted(folder, old.teams, old.players);
    EXPECT_EQ(folder.names(), (names{"PLAYER.DAT", "PLAYERV3.DAT", "TEAM.DAT", "TEAMV3.DAT"}));
  }
  if (skips.all_of(std::size(cases))) GTEST_SKIP() << skips.reasons();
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
