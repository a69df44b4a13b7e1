// End-to-end tests: the built program, run in fresh folders, judged by the
// exact files it leaves and the exact bytes it prints.
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "records/le16.h"
#include "tests/e2e_support.h"
#include "tools/sample_data.h"

namespace v3::testing {
namespace {

// Makes the folder `name` in `folder`, holding one file, "keep", of three bytes.
void make_folder_holding_a_file(const test_folder& folder, const std::string& name) {
  ASSERT_TRUE(std::filesystem::create_directory(folder / name));
  folder.write(name + "/keep", {1, 2, 3});
}

// A whole run converts both files and prints every progress update. The
// excerpts, written out, show the output's exact shape.
TEST(Conversion, FullRunConvertsBothFilesAndSaysSo) {
  struct full_run_case {
    int teams, players;
    std::vector<std::string_view> excerpts;
  };
  const full_run_case cases[] = {
      {2, 2, {"Converting...\n002/002\rConverting...\n002/002\r"}},
      {5,
       7,
       {"Converting...\n002/005\r003/005\r004/005\r005/005\r"
        "Converting...\n002/007\r003/007\r004/007\r005/007\r006/007\r007/007\r"}},
      {1200, 1001, {"\r005/1200\r", "\r1000/1200\r", "\r1001/1001\r"}},
      {32767, 32767, {"Converting...\n002/32767\r", "\r32767/32767\rConverting...\n"}},
  };
  for (const full_run_case& c : cases) {
    SCOPED_TRACE(std::to_string(c.teams) + " team and " + std::to_string(c.players) +
                 " player records");
    const auto& [folder, teams, players] =
        old_files(sample_team_file(c.teams), sample_player_file(c.players));
    const run_result result = run_in(folder);
    EXPECT_EQ(result.out, converting(c.teams) + converting(c.players));
    for (std::string_view excerpt : c.excerpts) {
      EXPECT_NE(result.out.find(excerpt), std::string::npos) << excerpt;
    }
    expect_converted(folder, teams, players);
    EXPECT_EQ(folder.names(), (names{"PLAYER.DAT", "PLAYERV3.DAT", "TEAM.DAT", "TEAMV3.DAT"}));
  }
}

TEST(Conversion, SecondRunFindsBothFilesAndChangesNothing) {
  const auto& [folder, teams, players] = old_files(sample_team_file(3), sample_player_file(3));
  run_in(folder);
  const bytes teams_v3 = folder.read("TEAMV3.DAT");
  const bytes players_v3 = folder.read("PLAYERV3.DAT");

  const run_result again = run_in(folder);
  EXPECT_EQ(again.out,
            "TEAMV3.DAT found - conversion already done.\n"
            "PLAYERV3.DAT found - conversion already done.\n");
  EXPECT_EQ(folder.read("TEAMV3.DAT"), teams_v3);
  EXPECT_EQ(folder.read("PLAYERV3.DAT"), players_v3);
  EXPECT_EQ(folder.names(), (names{"PLAYER.DAT", "PLAYERV3.DAT", "TEAM.DAT", "TEAMV3.DAT"}));
}

// Counts below 2 mean no data records: one V3 record, no progress line. The
// files hold three records, of which only the header is used.
TEST(Conversion, CountsBelowTwoGiveOneRecord) {
  struct count_case {
    int count;
    const char* why;
  };
  constexpr count_case cases[] = {
      {1, "header only"},
      {0, "zero"},
      {-1, "count word 0xFFFF"},
      {-2, "count word 0xFFFE"},
      {-32768, "count word 0x8000"},
  };
  for (const count_case& c : cases) {
    SCOPED_TRACE(c.why);
    const auto& [folder, teams, players] = old_files(with_count(sample_team_file(3), c.count),
                                                     with_count(sample_player_file(3), c.count));
    EXPECT_EQ(run_in(folder).out, "Converting...\nConverting...\n");
    EXPECT_EQ(folder.read("TEAMV3.DAT").size(), team_v3_size);
    EXPECT_EQ(folder.read("PLAYERV3.DAT").size(), player_size);
    expect_converted(folder, teams, players);
  }
}

TEST(Conversion, BytesAfterTheLastCountedRecordAreIgnored) {
  test_folder folder;
  const bytes teams = with_count(sample_team_file(10), 4);
  bytes players = with_count(sample_player_file(10), 6);
  players.push_back(0x42);  // and a stray byte
  folder.write("TEAM.DAT", teams);
  folder.write("PLAYER.DAT", players);
  EXPECT_EQ(run_in(folder).out, converting(4) + converting(6));
  EXPECT_EQ(folder.read("TEAMV3.DAT").size(), 4 * team_v3_size);
  EXPECT_EQ(folder.read("PLAYERV3.DAT").size(), 6 * player_size);
  expect_converted(folder, teams, players);
}

TEST(Conversion, ArgumentsAreIgnored) {
  const auto& [folder, teams, players] = old_files(sample_team_file(3), sample_player_file(4));
  run_options options;
  options.arguments = {"--help", "-v", "PLAYER.DAT", ""};
  EXPECT_EQ(run_in(folder, options).out, converting(3) + converting(4));
  expect_converted(folder, teams, players);
}

TEST(Conversion, TerminalGetsTheSameBytes) {
  if (windows_program()) GTEST_SKIP() << wine_console;
  if (const std::string why = why_no_terminal(); !why.empty()) GTEST_SKIP() << why;
  const auto& [folder, teams, players] = old_files(sample_team_file(30), sample_player_file(20));
  run_options options;
  options.terminal = true;
  EXPECT_EQ(run_in(folder, options).out, converting(30) + converting(20));
  expect_converted(folder, teams, players);
}

// The program's writes to standard output, in order, from the log of
// `strace -xx -e trace=write` (every byte shown as \xNN).
std::vector<std::string> writes_to_standard_output(const std::filesystem::path& log) {
  std::ifstream in(log);
  std::vector<std::string> writes;
  std::string line;
  constexpr std::string_view start = "write(1, \"";
  while (std::getline(in, line)) {
    if (!line.starts_with(start)) continue;
    std::string data;
    std::size_t at = start.size();
    while (at + 4 <= line.size() && line.compare(at, 2, "\\x") == 0) {
      data += static_cast<char>(std::stoi(line.substr(at + 2, 2), nullptr, 16));
      at += 4;
    }
    writes.push_back(data);
  }
  return writes;
}

// `output` cut after each line end and each carriage return: the messages
// and the progress updates, one piece each.
std::vector<std::string> messages_and_updates(const std::string& output) {
  std::vector<std::string> pieces;
  std::size_t begin = 0;
  for (std::size_t end = 0; end < output.size(); ++end) {
    if (output[end] != '\n' && output[end] != '\r') continue;
    pieces.push_back(output.substr(begin, end + 1 - begin));
    begin = end + 1;
  }
  if (begin < output.size()) pieces.push_back(output.substr(begin));
  return pieces;
}

// On a terminal a person sees each line and each progress update as it
// comes, and where two programs share the terminal their lines must not
// split each other: each message, with its line end, and each progress
// update goes out in one write of its own, and the bytes are those of a
// redirected run. The writes are counted by strace, from the calls
// themselves, so no timing is involved.
TEST(Conversion, TerminalGetsOneWritePerMessageAndUpdate) {
  if (windows_program()) GTEST_SKIP() << wine_console;
  if (const std::string why = why_no_terminal(); !why.empty()) GTEST_SKIP() << why;
  const test_folder scratch;
  if (!strace_works(scratch)) GTEST_SKIP() << no_strace;
  struct terminal_case {
    const char* what;
    void (*fill)(const test_folder& folder);
  };
  const terminal_case cases[] = {
      {"both files converted",
       [](const test_folder& folder) {
         folder.write("TEAM.DAT", sample_team_file(30));
         folder.write("PLAYER.DAT", sample_player_file(20));
       }},
      {"a missing record, and an old file missing",
       [](const test_folder& folder) {
         folder.write("TEAM.DAT", cut(sample_team_file(9), 7 * team_size));
       }},
      {"both found",
       [](const test_folder& folder) {
         folder.write("TEAMV3.DAT", {});
         folder.write("PLAYERV3.DAT", {});
       }},
  };
  for (const terminal_case& c : cases) {
    SCOPED_TRACE(c.what);
    const test_folder redirected;
    c.fill(redirected);
    const std::string expected = run_in(redirected).out;
    const test_folder on_terminal;
    c.fill(on_terminal);
    const std::filesystem::path log = scratch / "writes";
    run_options options;
    options.terminal = true;
    options.run_under = under_strace(
        {"-o", log.string(), "-e", "trace=write", "-e", "signal=none", "-xx", "-s", "1000000"});
    EXPECT_EQ(run_in(on_terminal, options).out, expected);
    EXPECT_EQ(writes_to_standard_output(log), messages_and_updates(expected));
  }
}

// Hand-made player records with the awkward time texts, header included.
// The expected V3 file is the old one with the values below, worked out by
// hand, stored in it.
TEST(Conversion, PlayerTimeTextsEndToEnd) {
  bytes players(3 * player_size, 0x2E);
  put_le16(players.data(), 3);
  auto put = [&](std::size_t at, std::string_view text) {
    std::copy(text.begin(), text.end(), players.begin() + static_cast<std::ptrdiff_t>(at));
  };
  put(206, std::string_view("5:07\0", 5));  // the header is carried as it is
  put(304 + 206, "100:00");                 // no NUL: runs on into the next text
  put(304 + 212, std::string_view("5:07\0", 5));
  put(304 + 218, std::string_view("-1:30\0", 6));
  put(304 + 224, std::string_view("546:08\0", 7));
  put(608 + 206, std::string_view("9999\0", 5));
  put(608 + 212, std::string_view(" 3:05\0", 6));
  put(608 + 218, std::string_view("\r5:07\0", 6));
  std::fill(players.begin() + 608 + 224, players.end(), '7');  // no NUL before the record's end

  test_folder folder;
  folder.write("PLAYER.DAT", players);
  const run_result result = run_in(folder);
  EXPECT_EQ(result.out, "Can't open team.dat\nConverting...\n002/003\r003/003\r");
  const bytes v3 = folder.read("PLAYERV3.DAT");
  ASSERT_EQ(v3.size(), players.size());
  struct value_case {
    std::size_t offset;
    std::uint8_t low, high;
  };
  const value_case values[] = {
      {304 + 206, 0x75, 0x17},  // 6005
      {304 + 208, 0x33, 0x01},  // 307
      {304 + 218, 0xE2, 0xFF},  // -30
      {304 + 220, 0x00, 0x80},  // 32768
      {608 + 206, 0x84, 0x27},  // 10116
      {608 + 208, 0xB9, 0x00},  // 185
      {608 + 218, 0x07, 0x00},  // 7
      {608 + 220, 0x7C, 0xAA},  // eighty 7s: 7281 in 16 bits, x 60 gives 43644 in 16 bits
  };
  bytes expected = players;
  for (const value_case& c : values) {
    EXPECT_EQ(v3[c.offset], c.low) << "offset " << c.offset;
    EXPECT_EQ(v3[c.offset + 1], c.high) << "offset " << c.offset + 1;
    expected[c.offset] = c.low;
    expected[c.offset + 1] = c.high;
  }
  EXPECT_TRUE(same_bytes("PLAYERV3.DAT", v3, expected, player_size));
  EXPECT_TRUE(std::equal(v3.begin(), v3.begin() + 304, players.begin())) << "header changed";
}

TEST(Found, EmptyV3FileCountsAsPresentAndTheOldFileIsNotRead) {
  test_folder folder;
  folder.write("TEAMV3.DAT", {});  // and no TEAM.DAT at all
  const bytes players = sample_player_file(3);
  folder.write("PLAYER.DAT", players);
  EXPECT_EQ(run_in(folder).out, "TEAMV3.DAT found - conversion already done.\n" + converting(3));
  EXPECT_EQ(folder.read("TEAMV3.DAT"), bytes());
  EXPECT_TRUE(same_bytes("PLAYERV3.DAT", folder.read("PLAYERV3.DAT"), expected_players(players),
                         player_size));
}

TEST(Found, LinkThatLeadsNowhereCountsAsPresent) {
  if (windows_program()) GTEST_SKIP() << posix_links;
  test_folder folder;
  std::filesystem::create_symlink(folder / "elsewhere.dat", folder / "TEAMV3.DAT");
  folder.write("TEAM.DAT", sample_team_file(3));
  const run_result result = run_in(folder);
  EXPECT_EQ(result.out, "TEAMV3.DAT found - conversion already done.\nCan't open PLAYER.DAT\n");
  EXPECT_FALSE(folder.exists("elsewhere.dat"));
}

// A folder under the V3 name counts as present and is left alone. A POSIX
// system opens it for reading; on Windows it does not open and is found by name.
TEST(Found, FolderUnderTheV3NameCountsAsPresent) {
  test_folder folder;
  folder.write("TEAM.DAT", sample_team_file(3));
  folder.write("PLAYER.DAT", sample_player_file(3));
  for (const char* name : {"TEAMV3.DAT", "PLAYERV3.DAT"}) make_folder_holding_a_file(folder, name);
  EXPECT_EQ(run_in(folder).out,
            "TEAMV3.DAT found - conversion already done.\n"
            "PLAYERV3.DAT found - conversion already done.\n");
  EXPECT_EQ(folder.names(), (names{"PLAYER.DAT", "PLAYERV3.DAT", "TEAM.DAT", "TEAMV3.DAT"}));
  EXPECT_EQ(folder.read("TEAMV3.DAT/keep"), (bytes{1, 2, 3}));
  EXPECT_EQ(folder.read("PLAYERV3.DAT/keep"), (bytes{1, 2, 3}));
}

// A missing old file is reported, and its pass makes nothing; the other
// pass runs as ever.
TEST(Failures, MissingOldFiles) {
  struct missing_case {
    bool teams, players;
    std::string expected_output;
    names expected_names;
  };
  const missing_case cases[] = {
      {false, false, "Can't open team.dat\nCan't open PLAYER.DAT\n", {}},
      {false, true, "Can't open team.dat\n" + converting(4), {"PLAYER.DAT", "PLAYERV3.DAT"}},
      {true, false, converting(4) + "Can't open PLAYER.DAT\n", {"TEAM.DAT", "TEAMV3.DAT"}},
  };
  for (const missing_case& c : cases) {
    SCOPED_TRACE(c.expected_output);
    test_folder folder;
    const bytes teams = sample_team_file(4);
    const bytes players = sample_player_file(4);
    if (c.teams) folder.write("TEAM.DAT", teams);
    if (c.players) folder.write("PLAYER.DAT", players);
    EXPECT_EQ(run_in(folder).out, c.expected_output);
    EXPECT_EQ(folder.names(), c.expected_names);
    if (c.teams) {
      EXPECT_TRUE(
          same_bytes("TEAMV3.DAT", folder.read("TEAMV3.DAT"), expected_teams(teams), team_v3_size));
    }
    if (c.players) {
      EXPECT_TRUE(same_bytes("PLAYERV3.DAT", folder.read("PLAYERV3.DAT"), expected_players(players),
                             player_size));
    }
  }
}

// An old file that ends before its header record is whole is not converted.
TEST(Failures, MissingHeaderRecord) {
  struct length_case {
    std::size_t team_length, player_length;
  };
  // Empty, a single byte, the count alone, one byte short of the record.
  constexpr length_case cases[] = {{0, 0}, {1, 1}, {2, 2}, {team_size - 1, player_size - 1}};
  for (const length_case& c : cases) {
    SCOPED_TRACE("old files of " + std::to_string(c.team_length) + " and " +
                 std::to_string(c.player_length) + " bytes");
    test_folder folder;
    folder.write("TEAM.DAT", cut(sample_team_file(2), c.team_length));
    folder.write("PLAYER.DAT", cut(sample_player_file(2), c.player_length));
    EXPECT_EQ(run_in(folder).out,
              "Converting...\nTEAM.DAT is missing its header record - not converted.\n"
              "Converting...\nPLAYER.DAT is missing its header record - not converted.\n");
    EXPECT_EQ(folder.names(), (names{"PLAYER.DAT", "TEAM.DAT"}));
  }
}

// An old file that ends before record n of its count: the message follows
// that record's progress update, and no V3 file is left.
TEST(Failures, MissingDataRecord) {
  struct missing_case {
    int count;
    std::size_t team_length, player_length;
    const char* team_message;
    const char* player_message;
  };
  const missing_case cases[] = {
      {50, 49 * team_size, 49 * player_size,
       "TEAM.DAT is missing record 50 of 50 - not converted.\n",
       "PLAYER.DAT is missing record 50 of 50 - not converted.\n"},
      {50, 49 * team_size + 495, 49 * player_size + 303,
       "TEAM.DAT is missing record 50 of 50 - not converted.\n",
       "PLAYER.DAT is missing record 50 of 50 - not converted.\n"},
      {3, team_size, player_size, "TEAM.DAT is missing record 2 of 3 - not converted.\n",
       "PLAYER.DAT is missing record 2 of 3 - not converted.\n"},
      {1200, 1000 * team_size + 1, 1000 * player_size + 1,
       "TEAM.DAT is missing record 1001 of 1200 - not converted.\n",
       "PLAYER.DAT is missing record 1001 of 1200 - not converted.\n"},
  };
  for (const missing_case& c : cases) {
    SCOPED_TRACE(c.team_message);
    test_folder folder;
    folder.write("TEAM.DAT", cut(sample_team_file(c.count), c.team_length));
    folder.write("PLAYER.DAT", cut(sample_player_file(c.count), c.player_length));
    const int last = static_cast<int>(c.team_length / team_size) + 1;
    EXPECT_EQ(run_in(folder).out, converting(c.count, last) + c.team_message +
                                      converting(c.count, last) + c.player_message);
    EXPECT_EQ(folder.names(), (names{"PLAYER.DAT", "TEAM.DAT"}));
  }
}

// A folder under the old name opens on POSIX systems but cannot be read; on
// Windows it does not open at all.
TEST(Failures, ReadErrorIsReported) {
  test_folder folder;
  std::filesystem::create_directory(folder / "TEAM.DAT");
  const bytes players = sample_player_file(3);
  folder.write("PLAYER.DAT", players);
  const std::string team_messages =
      windows_program() ? "Can't open team.dat\n" : "Converting...\nCan't read TEAM.DAT\n";
  EXPECT_EQ(run_in(folder).out, team_messages + converting(3));
  EXPECT_EQ(folder.names(), (names{"PLAYER.DAT", "PLAYERV3.DAT", "TEAM.DAT"}));
}

// A read error stays a read error in a file shorter than its count says:
// the records missing after it do not make it a missing record. strace fails
// the second read of TEAM.DAT, that of the data records, of which the file
// holds 3 of the 9 counted.
TEST(Failures, ReadErrorInAFileShorterThanItsCount) {
  if (windows_program()) GTEST_SKIP() << "strace fails calls of POSIX programs only";
  if (!strace_works(test_folder())) GTEST_SKIP() << no_strace;
  const test_folder folder;
  folder.write("TEAM.DAT", cut(sample_team_file(10), 4 * team_size));
  folder.write("PLAYER.DAT", sample_player_file(3));
  run_options options;
  options.run_under = under_strace({"-f", "-o", "/dev/null", "-P",
                                    std::filesystem::canonical(folder / "TEAM.DAT").string(), "-e",
                                    "trace=read", "-e", "inject=read:error=EIO:when=2"});
  EXPECT_EQ(run_in(folder, options).out,
            converting(10, 2) + "Can't read TEAM.DAT\n" + converting(3));
  EXPECT_EQ(folder.names(), (names{"PLAYER.DAT", "PLAYERV3.DAT", "TEAM.DAT"}));
}

TEST(Failures, V3FileThatCannotBeCreated) {
  test_folder folder;
  folder.write("TEAM.DAT", sample_team_file(3));
  folder.write("PLAYER.DAT", sample_player_file(3));
  // A folder in the way of the temporary file, which is never removed.
  for (const char* name : {"TEAMV3.TMP", "PLAYERV3.TMP"}) make_folder_holding_a_file(folder, name);
  EXPECT_EQ(run_in(folder).out, "Can't create teamv3.dat\nCan't create PLAYERV3.dat\n");
  EXPECT_EQ(folder.names(), (names{"PLAYER.DAT", "PLAYERV3.TMP", "TEAM.DAT", "TEAMV3.TMP"}));
  EXPECT_EQ(folder.read("TEAMV3.TMP/keep"), (bytes{1, 2, 3}));
}

// A write of the team file fails once it reaches the file size limit. The V3
// file is written a block of 913 records (512 KiB at the most) at a time
// after its header record, and the progress update of each record comes
// before its block is written. The pass stops at the failure and leaves no
// V3 file; the player pass runs as ever, and once the cause is gone the next
// run finishes the job.
TEST(Failures, V3FileThatCannotBeWritten) {
  struct write_case {
    int teams, players;
    long long file_size_limit;
    int least_last_update;  // the progress update that must have been reached
    const char* why;
  };
  constexpr write_case cases[] = {
      {1000, 100, 200000, 2, "V3 files of 574,000 and 30,400 bytes: the first block fails"},
      {2000, 30, 786432, 915,
       "the header and the first block end at byte 524,636, within the limit of 768 KiB; the "
       "second block would end at byte 1,048,698"},
  };
  for (const write_case& c : cases) {
    SCOPED_TRACE(c.why);
    const auto& [folder, teams, players] =
        old_files(sample_team_file(c.teams), sample_player_file(c.players));
    run_options options;
    options.file_size_limit = c.file_size_limit;
    const run_result result = run_in(folder, options);
    const std::string tail = "Can't write TEAMV3.DAT\n" + converting(c.players);
    ASSERT_GT(result.out.size(), tail.size());
    EXPECT_EQ(result.out.substr(result.out.size() - tail.size()), tail);
    // Before it, the progress updates of every record up to the last one reached.
    const std::string updates = result.out.substr(0, result.out.size() - tail.size());
    const std::size_t last_start = updates.find_last_of("\n\r", updates.size() - 2) + 1;
    const int last = std::stoi(updates.substr(last_start));
    EXPECT_GE(last, c.least_last_update);
    EXPECT_LT(last, c.teams);
    EXPECT_EQ(updates, converting(c.teams, last));
    EXPECT_EQ(folder.names(), (names{"PLAYER.DAT", "PLAYERV3.DAT", "TEAM.DAT"}));

    EXPECT_EQ(run_in(folder).out,
              converting(c.teams) + "PLAYERV3.DAT found - conversion already done.\n");
    expect_converted(folder, teams, players);
  }
}

TEST(Leftovers, TemporaryFileOfAnInterruptedRunIsReplaced) {
  const auto& [folder, teams, players] = old_files(sample_team_file(4), sample_player_file(4));
  folder.write("TEAMV3.TMP", bytes(1000, 0xAB));
  folder.write("PLAYERV3.TMP", bytes(10, 0xCD));
  EXPECT_EQ(run_in(folder).out, converting(4) + converting(4));
  expect_converted(folder, teams, players);
  EXPECT_EQ(folder.names(), (names{"PLAYER.DAT", "PLAYERV3.DAT", "TEAM.DAT", "TEAMV3.DAT"}));
}

TEST(Leftovers, LinkUnderTheTemporaryNameIsRemovedNotFollowed) {
  if (windows_program()) GTEST_SKIP() << posix_links;
  test_folder folder;
  const bytes teams = sample_team_file(4);
  folder.write("TEAM.DAT", teams);
  folder.write("precious.dat", {9, 9, 9});
  std::filesystem::create_symlink(folder / "precious.dat", folder / "TEAMV3.TMP");
  std::filesystem::create_symlink(folder / "nowhere.dat", folder / "PLAYERV3.TMP");
  EXPECT_EQ(run_in(folder).out, converting(4) + "Can't open PLAYER.DAT\n");
  EXPECT_EQ(folder.read("precious.dat"), (bytes{9, 9, 9}));
  EXPECT_TRUE(
      same_bytes("TEAMV3.DAT", folder.read("TEAMV3.DAT"), expected_teams(teams), team_v3_size));
  EXPECT_FALSE(std::filesystem::is_symlink(folder / "TEAMV3.DAT"));
  EXPECT_EQ(folder.names(), (names{"PLAYERV3.TMP", "TEAM.DAT", "TEAMV3.DAT", "precious.dat"}));
}

// A run that finds its V3 file also removes a leftover temporary file beside
// it that the leftover rule lets go, so that "found" never leaves one for
// good: a second name of the finished V3 file (a move by link cut short), or
// a file of the runner's own, whether or not the old file is still there.
// The old file under the temporary name stays, and so does a leftover where
// the old file cannot be told (its name ambiguous, or a link that cannot be
// followed), unless it is a second name of the V3 file. The V3 file is
// untouched, and the old file is not opened.
TEST(Leftovers, RunThatFindsItsV3FileRemovesItsLeftover) {
  struct leftover_case {
    const char* what;
    bool old_file_there;
    std::function<void(const test_folder& folder)> make;  // TEAMV3.TMP, and any other name
    bool kept;
    const char* not_on_windows;  // why the case does not run against the Windows build, if so
    bool needs_root = false;
  };
  const leftover_case cases[] = {
      {"a second name of the V3 file", true,
       [](const test_folder& folder) {
         std::filesystem::create_hard_link(folder / "TEAMV3.DAT", folder / "TEAMV3.TMP");
       },
       false, "the Windows build never moves a file by link, so it leaves no second name"},
      {"a file of its own", true,
       [](const test_folder& folder) {
         folder.write("TEAMV3.TMP", {1, 2, 3});
       },
       false, nullptr},
      {"a file of its own, the old file gone", false,
       [](const test_folder& folder) {
         folder.write("TEAMV3.TMP", {1, 2, 3});
       },
       false, nullptr},
      {"the old file under a second name", true,
       [](const test_folder& folder) {
         std::filesystem::create_hard_link(folder / "TEAM.DAT", folder / "TEAMV3.TMP");
       },
       true, nullptr},
      {"the old file's name ambiguous", false,
       [](const test_folder& folder) {
         folder.write("team.dat", {1});
         folder.write("Team.dat", {2});
         folder.write("TEAMV3.TMP", {1, 2, 3});
       },
       true, "a Windows file system cannot hold two names that differ only in case"},
      {"a second name of the V3 file, the old file's name ambiguous", false,
       [](const test_folder& folder) {
         folder.write("team.dat", {1});
         folder.write("Team.dat", {2});
         std::filesystem::create_hard_link(folder / "TEAMV3.DAT", folder / "TEAMV3.TMP");
       },
       false, "a Windows file system cannot hold two names that differ only in case"},
      {"another user's file, the old file gone", false,
       [](const test_folder& folder) {
         folder.write("TEAMV3.TMP", {1, 2, 3});
         ASSERT_EQ(chown((folder / "TEAMV3.TMP").c_str(), 4242, 4343), 0);
       },
       true, "a Windows program has no POSIX owners", true},
      {"the old file a link to itself", false,
       [](const test_folder& folder) {
         std::filesystem::create_symlink("TEAM.DAT", folder / "TEAM.DAT");
         folder.write("TEAMV3.TMP", {1, 2, 3});
       },
       true, posix_links},
  };
  case_skips skips;
  for (const leftover_case& c : cases) {
    SCOPED_TRACE(c.what);
    if (c.not_on_windows != nullptr && windows_program()) {
      skips.skip(c.what, c.not_on_windows);
      continue;
    }
    if (c.needs_root && geteuid() != 0) {
      skips.skip(c.what, "only root can give a file to another user");
      continue;
    }
    const auto& [folder, teams, players] = old_files(sample_team_file(4), sample_player_file(4));
    run_in(folder);
    const bytes teams_v3 = folder.read("TEAMV3.DAT");
    if (!c.old_file_there) std::filesystem::remove(folder / "TEAM.DAT");
    c.make(folder);
    EXPECT_EQ(run_in(folder).out,
              "TEAMV3.DAT found - conversion already done.\n"
              "PLAYERV3.DAT found - conversion already done.\n");
    EXPECT_EQ(folder.read("TEAMV3.DAT"), teams_v3);
    EXPECT_EQ(folder.exists("TEAMV3.TMP"), c.kept);
    if (c.old_file_there) {
      EXPECT_EQ(folder.read("TEAM.DAT"), teams);
    }
  }
  if (skips.all_of(std::size(cases))) GTEST_SKIP() << skips.reasons();
}

}  // namespace
}  // namespace v3::testing
