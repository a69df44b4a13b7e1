// Files that another program holds open for a moment, the way a virus
// scanner, the search indexer or a sync client holds a file on Windows: not
// shared for deletion, so that it can be neither moved nor removed, or not
// shared for reading; or open for its removal or a move alone, as a program
// that is about to move it holds it. The program waits a few seconds for
// such a file; when the hold lasts longer it says what it says of any file
// it cannot write or open, and leaves nothing that the next run cannot
// remove.
//
// The holds are made by the Windows build's test tool v3upgrade_holder
// (tests/hold_file.cpp). It takes the file while the program waits on its
// unread output during the team pass, and counts the time of its hold from
// the moment the program reaches the file: once the program has closed the
// temporary file that it is about to move, or, for the player pass's
// files, once the team pass has made TEAMV3.DAT.
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "tests/e2e_support.h"
#include "tools/sample_data.h"

namespace v3::testing {
namespace {

constexpr const char* no_share_modes =
    "a file held open against its removal is a Windows matter: POSIX moves and removes a file "
    "that another program has open";

// A file to hold and how: v3upgrade_holder's NAME, SHARING, FROM and ACCESS
// (tests/hold_file.cpp).
struct held_file {
  const char* name;
  const char* sharing;
  const char* from;
  const char* access;
};

// Starts v3upgrade_holder on `file` in `folder`, holding it for `hold_for`
// (milliseconds, or "input"), and waits until it holds the file.
void hold(std::optional<background_command>& holder, const test_folder& folder,
          const held_file& file, const std::string& hold_for) {
  holder.emplace(windows_tool_command("v3upgrade_holder.exe",
                                      {file.name, file.sharing, file.from, hold_for, file.access}),
                 folder.path());
  ASSERT_TRUE(holder->wait_for_output("held")) << "the holder did not take " << file.name;
}

// The output of a run is `expected`; on a difference only the ends are
// shown, as the team pass alone prints some 300,000 bytes.
void expect_output(const std::string& out, const std::string& expected) {
  const auto tail = [](const std::string& text) {
    std::string shown;
    for (const char c : text.size() > 120 ? text.substr(text.size() - 120) : text) {
      shown += c == '\r' ? std::string("\\r") : c == '\n' ? std::string("\\n") : std::string(1, c);
    }
    return shown;
  };
  EXPECT_TRUE(out == expected) << "the output ends\n  " << tail(out) << "\ninstead of\n  "
                               << tail(expected);
}

// Ends the holder's hold and checks that it held and let go as it should.
void release(std::optional<background_command>& holder) {
  ASSERT_TRUE(holder.has_value());
  const run_result held = holder->finish();
  EXPECT_TRUE(held.exited);
  EXPECT_EQ(held.exit_status, 0) << held.err;
  EXPECT_NE(held.out.find("released"), std::string::npos) << held.out;
}

// A hold that ends before the program's wait does: the hold is let go, and
// the program goes on as if there had been none. The team file's move
// waits for its temporary file; the player pass, reached while the team
// pass is still written, waits to open its old file or to remove a
// leftover temporary file.
TEST(HeldFiles, FileHeldForLessThanTheWaitIsStillConverted) {
  if (!windows_program()) GTEST_SKIP() << no_share_modes;
  struct hold_case {
    const char* what;
    held_file file;
    const char* hold_for;
  };
  const hold_case cases[] = {
      {"the temporary file, held by a scanner as it is moved",
       {"TEAMV3.TMP", "read-write", "closed", "read"},
       "300"},
      {"the temporary file, held longer", {"TEAMV3.TMP", "read-write", "closed", "read"}, "1500"},
      {"the old file, not shared for reading",
       {"PLAYER.DAT", "write", "after:TEAMV3.DAT", "read"},
       "1500"},
      {"the old file, open for its removal or a move alone",
       {"PLAYER.DAT", "read-write", "after:TEAMV3.DAT", "delete"},
       "1000"},
      {"a leftover temporary file",
       {"PLAYERV3.TMP", "read-write", "after:TEAMV3.DAT", "read"},
       "1500"},
      {"a leftover temporary file, shared for removal: its name stays until the hold ends",
       {"PLAYERV3.TMP", "read-write-delete", "after:TEAMV3.DAT", "read"},
       "1500"},
  };
  for (const hold_case& c : cases) {
    SCOPED_TRACE(c.what);
    const auto& [folder, teams, players] =
        old_files(sample_team_file(slow_count), sample_player_file(100));
    std::optional<background_command> holder;
    const run_options options = while_teams_are_written(folder, [&, &folder = folder](int) {
      if (std::string(c.file.name) == "PLAYERV3.TMP") {
        folder.write(c.file.name, bytes(player_size, 'x'));
      }
      hold(holder, folder, c.file, c.hold_for);
    });
    expect_output(run_in(folder, options).out, converting(slow_count) + converting(100));
    release(holder);
    EXPECT_EQ(folder.names(), (names{"PLAYER.DAT", "PLAYERV3.DAT", "TEAM.DAT", "TEAMV3.DAT"}));
    expect_converted(folder, teams, players);
  }
}

// A hold that outlasts the wait: the pass prints its failure line and the
// next one goes on. What the pass could not remove is a leftover of its own
// that the next run removes; once the hold has ended, that run converts.
TEST(HeldFiles, FileHeldLongerThanTheWaitFailsAndTheNextRunConverts) {
  if (!windows_program()) GTEST_SKIP() << no_share_modes;
  struct hold_case {
    const char* what;
    held_file file;
    std::string out;
    names left;
    std::string next_out;
  };
  const hold_case cases[] = {
      {"the temporary file, held as it is moved",
       {"TEAMV3.TMP", "read-write", "closed", "read"},
       converting(slow_count) + "Can't write TEAMV3.DAT\n" + converting(100),
       {"PLAYER.DAT", "PLAYERV3.DAT", "TEAM.DAT", "TEAMV3.TMP"},
       converting(slow_count) + "PLAYERV3.DAT found - conversion already done.\n"},
      {"the old file, not shared for reading",
       {"PLAYER.DAT", "write", "opened", "read"},
       converting(slow_count) + "Can't open PLAYER.DAT\n",
       {"PLAYER.DAT", "TEAM.DAT", "TEAMV3.DAT"},
       "TEAMV3.DAT found - conversion already done.\n" + converting(100)},
      {"the old file, open for its removal or a move alone: no writer",
       {"PLAYER.DAT", "read-write", "opened", "delete"},
       converting(slow_count) + "Can't open PLAYER.DAT\n",
       {"PLAYER.DAT", "TEAM.DAT", "TEAMV3.DAT"},
       "TEAMV3.DAT found - conversion already done.\n" + converting(100)},
  };
  for (const hold_case& c : cases) {
    SCOPED_TRACE(c.what);
    const auto& [folder, teams, players] =
        old_files(sample_team_file(slow_count), sample_player_file(100));
    std::optional<background_command> holder;
    const run_options options = while_teams_are_written(
        folder, [&, &folder = folder](int) { hold(holder, folder, c.file, "input"); });
    expect_output(run_in(folder, options).out, c.out);
    EXPECT_EQ(folder.names(), c.left);
    release(holder);
    expect_output(run_in(folder).out, c.next_out);
    EXPECT_EQ(folder.names(), (names{"PLAYER.DAT", "PLAYERV3.DAT", "TEAM.DAT", "TEAMV3.DAT"}));
    expect_converted(folder, teams, players);
  }
}

// A V3 file that appears while the move waits for its temporary file ends
// the wait: it is found, never replaced, and the temporary file goes once
// it is let go.
TEST(HeldFiles, V3FileThatAppearsWhileTheMoveWaitsIsKept) {
  if (!windows_program()) GTEST_SKIP() << no_share_modes;
  const auto& [folder, teams, players] =
      old_files(sample_team_file(slow_count), sample_player_file(100));
  const bytes theirs(team_v3_size, 'T');
  std::optional<background_command> holder;
  std::thread put_v3_file;
  const run_options options = while_teams_are_written(folder, [&, &folder = folder](int) {
    // Long enough that the V3 file is there well before the hold ends.
    hold(holder, folder, {"TEAMV3.TMP", "read-write", "closed", "read"}, "3000");
    put_v3_file = std::thread([&] {
      if (holder->wait_for_output("closed")) folder.write("TEAMV3.DAT", theirs);
    });
  });
  const std::string out = run_in(folder, options).out;
  if (put_v3_file.joinable()) put_v3_file.join();
  expect_output(out, converting(slow_count) + "TEAMV3.DAT found - conversion already done.\n" +
                         converting(100));
  release(holder);
  EXPECT_EQ(folder.names(), (names{"PLAYER.DAT", "PLAYERV3.DAT", "TEAM.DAT", "TEAMV3.DAT"}));
  EXPECT_EQ(folder.read("TEAMV3.DAT"), theirs);
}

// Another program's usual lock on the whole of an old file, shared or
// exclusive, taken on a handle that shares reading, is no run's claim,
// though the claim's byte lies within its range: no pass says that another
// run converts the file. A shared lock lets everyone read, and the pass
// converts. An exclusive one keeps others from reading the range on
// Windows, where the pass cannot read the file and says so, making no V3
// file; wine does not hold reads to it, and the pass converts there. Either
// way the V3 file is exact or absent, and the player pass converts.
TEST(HeldFiles, OldFileUnderAnotherProgramsWholeFileLockIsNoRunsClaim) {
  if (!windows_program()) GTEST_SKIP() << "LockFileEx's whole-file lock is a Windows matter";
  for (const char* how : {"shared", "exclusive"}) {
    SCOPED_TRACE(how);
    const auto& [folder, teams, players] = old_files(sample_team_file(3), sample_player_file(4));
    std::optional<background_command> locker;
    locker.emplace(windows_tool_command("v3upgrade_claim_holder.exe", {"whole", "TEAM.DAT", how}),
                   folder.path());
    ASSERT_TRUE(locker->wait_for_output("held")) << "the lock was not taken";
    const std::string out = run_in(folder).out;
    release(locker);
    EXPECT_EQ(out.find("being converted by another run"), std::string::npos) << out;
    if (std::string(how) == "exclusive" && !folder.exists("TEAMV3.DAT")) {
      const std::size_t line = out.find("Can't read TEAM.DAT\n");
      ASSERT_NE(line, std::string::npos) << out;
      EXPECT_EQ(out.substr(line), "Can't read TEAM.DAT\n" + converting(4));
      EXPECT_EQ(folder.names(), (names{"PLAYER.DAT", "PLAYERV3.DAT", "TEAM.DAT"}));
      continue;
    }
    EXPECT_EQ(out, converting(3) + converting(4));
    expect_converted(folder, teams, players);
  }
}

}  // namespace
}  // namespace v3::testing
