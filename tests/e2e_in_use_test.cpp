// Old files that another program has open for writing: the application
// that owns the data, left running. A file that stays open for writing
// through the program's wait is not converted, and the pass says so; one
// let go within the wait is converted whole; a program that opens it for
// writing while the pass reads it ends that pass, and is held back no more
// than a moment. Nothing of a refused pass is left, and the next pass runs.
//
// On Linux the program keeps writers off with a read lease; on Windows by
// not sharing the file for writing, which only a Windows program sees: the
// Windows build's writer is the test tool v3upgrade_holder
// (tests/hold_file.cpp).
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/mman.h>
#include <sys/mount.h>
#include <sys/syscall.h>
#include <sys/vfs.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <optional>
#include <sstream>
#include <string>
#include <system_error>
#include <thread>
#include <utility>
#include <vector>

#include "tests/e2e_support.h"
#include "tests/line_ends.h"
#include "tools/sample_data.h"

namespace v3::testing {
namespace {

namespace fs = std::filesystem;

constexpr const char* in_use_line = "TEAM.DAT is open in another program - not converted.\n";

constexpr const char* outside_wine =
    "a Windows program keeps writers off by its share mode, which a program outside wine does "
    "not see; the Windows build is tested with a Windows writer (InUse.OldFileOpenForWriting...)";

// A descriptor of this process, open for writing on a file, closed when the
// object goes or on close().
class writer {
 public:
  explicit writer(const fs::path& file) : fd_(open(file.c_str(), O_WRONLY | O_CLOEXEC)) {
    EXPECT_GE(fd_, 0) << file;
  }
  ~writer() { close(); }
  writer(const writer&) = delete;
  writer& operator=(const writer&) = delete;
  void close() {
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
  }

 private:
  int fd_;
};

// How long another program's open for writing takes, in milliseconds.
double open_for_writing_ms(const fs::path& file) {
  const auto start = std::chrono::steady_clock::now();
  const writer opened(file);
  return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start)
      .count();
}

// A shared writable mapping of a whole file, its descriptor closed at once:
// only the mapping holds the file open for writing.
class writable_mapping {
 public:
  explicit writable_mapping(const fs::path& file) {
    const int fd = open(file.c_str(), O_RDWR | O_CLOEXEC);
    EXPECT_GE(fd, 0) << file;
    size_ = static_cast<std::size_t>(fs::file_size(file));
    if (fd >= 0) {
      void* at = mmap(nullptr, size_, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
      EXPECT_NE(at, MAP_FAILED);
      if (at != MAP_FAILED) at_ = at;
      ::close(fd);
    }
  }
  ~writable_mapping() {
    if (at_ != nullptr) munmap(at_, size_);
  }
  writable_mapping(const writable_mapping&) = delete;
  writable_mapping& operator=(const writable_mapping&) = delete;

 private:
  void* at_ = nullptr;
  std::size_t size_ = 0;
};

// Starts v3upgrade_holder holding TEAM.DAT open for reading and writing,
// shared for both, for `hold_for` (milliseconds, or "input"), and waits
// until it holds the file.
void hold_for_writing(std::optional<background_command>& holder, const test_folder& folder,
                      const std::string& hold_for) {
  holder.emplace(windows_tool_command("v3upgrade_holder.exe",
                                      {"TEAM.DAT", "read-write", "opened", hold_for, "read-write"}),
                 folder.path());
  ASSERT_TRUE(holder->wait_for_output("held")) << "the holder did not take TEAM.DAT";
}

void release(std::optional<background_command>& holder) {
  ASSERT_TRUE(holder.has_value());
  const run_result held = holder->finish();
  EXPECT_EQ(held.exit_status, 0) << held.err;
  EXPECT_NE(held.out.find("released"), std::string::npos) << held.out;
}

// Open for writing through the whole wait, by a descriptor or by a shared
// writable mapping whose descriptor is closed (writes through it change no
// time stamp of the file): the in-use line, nothing of the team pass left,
// the player pass as ever. The next run, once the writer is gone, converts.
TEST(InUse, OldFileOpenForWritingThroughTheWaitIsNotConverted) {
  enum class hold_kind { descriptor, mapping, windows_writer };
  struct hold_case {
    const char* what;
    hold_kind kind;
  };
  const hold_case cases[] = {
      {"a descriptor open for writing", hold_kind::descriptor},
      {"a shared writable mapping, its descriptor closed", hold_kind::mapping},
      {"a Windows program holding it for writing, sharing reads and writes",
       hold_kind::windows_writer},
  };
  case_skips skips;
  for (const hold_case& c : cases) {
    SCOPED_TRACE(c.what);
    const auto& [folder, teams, players] =
        old_files(sample_team_file(3000), sample_player_file(100));
    if (windows_program() != (c.kind == hold_kind::windows_writer)) {
      skips.skip(c.what, windows_program() ? outside_wine : "a Windows program's hold");
      continue;
    }
    if (const char* why = windows_program() ? nullptr : why_no_lease(folder)) {
      skips.skip(c.what, why);
      continue;
    }
    {
      std::optional<writer> open_writer;
      std::optional<writable_mapping> mapping;
      std::optional<background_command> holder;
      switch (c.kind) {
        case hold_kind::descriptor:
          open_writer.emplace(folder / "TEAM.DAT");
          break;
        case hold_kind::mapping:
          mapping.emplace(folder / "TEAM.DAT");
          break;
        case hold_kind::windows_writer:
          hold_for_writing(holder, folder, "input");
          break;
      }
      EXPECT_EQ(run_in(folder).out, in_use_line + converting(100));
      EXPECT_EQ(folder.names(), (names{"PLAYER.DAT", "PLAYERV3.DAT", "TEAM.DAT"}));
      if (holder) release(holder);
    }
    EXPECT_EQ(run_in(folder).out,
              converting(3000) + "PLAYERV3.DAT found - conversion already done.\n");
    expect_converted(folder, teams, players);
  }
  if (skips.all_of(std::size(cases))) GTEST_SKIP() << skips.reasons();
}

// A writer that lets go within the wait, having written nothing: the pass
// waits for it and converts exactly.
TEST(InUse, WriterThatLetsGoWithinTheWaitIsWaitedFor) {
  const auto& [folder, teams, players] = old_files(sample_team_file(3000), sample_player_file(100));
  if (const char* why = windows_program() ? nullptr : why_no_lease(folder)) GTEST_SKIP() << why;
  std::optional<background_command> holder;
  std::optional<writer> open_writer;
  std::thread let_go;
  if (windows_program()) {
    hold_for_writing(holder, folder, "1000");
  } else {
    open_writer.emplace(folder / "TEAM.DAT");
    let_go = std::thread([&] {
      std::this_thread::sleep_for(std::chrono::milliseconds(1000));
      open_writer->close();
    });
  }
  EXPECT_EQ(run_in(folder).out, converting(3000) + converting(100));
  if (let_go.joinable()) let_go.join();
  if (holder) release(holder);
  EXPECT_EQ(folder.names(), (names{"PLAYER.DAT", "PLAYERV3.DAT", "TEAM.DAT", "TEAMV3.DAT"}));
  expect_converted(folder, teams, players);
}

// An old file found in use is let go before the next pass: once its writer
// has let it go, another program may open it exclusively while the program
// still runs (the player pass waits on its unread output). The POSIX build
// has no exclusive open; its closes on this road are checked by the
// fault-injection harness.
TEST(InUse, OldFileFoundInUseIsLetGoBeforeTheNextPass) {
  if (!windows_program()) {
    GTEST_SKIP() << "an exclusive open is a Windows matter; the POSIX build's closes after the "
                    "in-use line are checked by the fault-injection harness";
  }
  const auto& [folder, teams, players] =
      old_files(sample_team_file(100), sample_player_file(slow_count));
  std::optional<background_command> holder;
  hold_for_writing(holder, folder, "input");
  run_options options;
  run_result exclusive;
  options.before_reading = [&, &folder = folder](int) {
    ASSERT_TRUE(wait_for(folder, "PLAYERV3.TMP"));
    release(holder);
    exclusive = run_command(
        windows_tool_command("v3upgrade_holder.exe", {"TEAM.DAT", "none", "opened", "0"}),
        folder.path());
  };
  EXPECT_EQ(run_in(folder, options).out, in_use_line + converting(slow_count));
  EXPECT_EQ(exclusive.exit_status, 0) << "TEAM.DAT could not be opened exclusively after the "
                                         "in-use line: "
                                      << exclusive.err;
  EXPECT_NE(exclusive.out.find("released"), std::string::npos) << exclusive.out;
  EXPECT_EQ(folder.names(), (names{"PLAYER.DAT", "PLAYERV3.DAT", "TEAM.DAT"}));
}

// Another program opens the old file for writing while the pass reads it
// (the program waits on its unread output): that open is held back only
// until the program gives up its lease, which it does at once, and the pass
// then ends with the in-use line. So it is however the program was started
// with the lease-break signal: at its default, blocked, or ignored (as a
// launcher may leave it). The delay is printed; its bound is only there to
// catch a lease that is never given up (the system's break time is 45
// seconds by default).
TEST(InUse, WriterDuringTheReadEndsThePassAndIsHeldBackOnlyAMoment) {
  if (windows_program()) GTEST_SKIP() << outside_wine;
  struct start_case {
    const char* what;
    std::vector<int> blocked;
    std::vector<int> ignored;
  };
  const start_case cases[] = {
      {"SIGIO at its default", {}, {}},
      {"SIGIO blocked at start", {SIGIO}, {}},
      {"SIGIO ignored at start", {}, {SIGIO}},
  };
  case_skips skips;
  for (const start_case& c : cases) {
    SCOPED_TRACE(c.what);
    const auto& [folder, teams, players] =
        old_files(sample_team_file(slow_count), sample_player_file(100));
    if (const char* why = why_no_lease(folder)) {
      skips.skip(c.what, why);
      continue;
    }
    double delay = -1;
    run_options started;
    started.blocked_signals = c.blocked;
    started.ignored_signals = c.ignored;
    const run_options options = while_teams_are_written(
        folder, [&, &folder = folder](int) { delay = open_for_writing_ms(folder / "TEAM.DAT"); },
        started);
    EXPECT_EQ(run_in(folder, options).out, converting(slow_count) + in_use_line + converting(100));
    std::printf("%s: the writer's open was held back %.3f ms\n", c.what, delay);
    EXPECT_GE(delay, 0.0);
    EXPECT_LT(delay, 10'000.0);
    EXPECT_EQ(folder.names(), (names{"PLAYER.DAT", "PLAYERV3.DAT", "TEAM.DAT"}));
  }
  if (skips.all_of(std::size(cases))) GTEST_SKIP() << skips.reasons();
}

// The application saves a new version while the pass reads the old file
// (the program waits on its unread output), putting the file it has just
// written in the old one's place each of the ways Windows applications do
// (tests/save_file.cpp). Whatever the save meets, the old file keeps its
// name, whole: the version before the save or the saved one. A V3 file made
// is the conversion of what the name holds at the end; where the pass makes
// none, its line says why (changed, or in use). How each save went, and
// what the pass made of it, is printed.
TEST(InUse, SaveDuringTheReadNeverCostsTheOldFileItsName) {
  if (!windows_program()) {
    GTEST_SKIP() << "these are saves in Windows calls, made by the Windows build's test tool "
                    "v3upgrade_saver; on POSIX a rename replaces a name in one step, whatever has "
                    "the file open";
  }
  struct save_case {
    const char* what;
    const char* way;  // v3upgrade_saver's WAY
  };
  const save_case cases[] = {
      {"remove() then rename(), the C library's way", "remove-rename"},
      {"DeleteFile then MoveFile", "delete-move"},
      {"MoveFileEx replacing TEAM.DAT in one step", "replace-move"},
      {"the old version moved aside to TEAM.BAK, then the new one in", "move-aside"},
      {"ReplaceFile, the old version kept as TEAM.BAK", "replace"},
  };
  const bytes before = sample_team_file(slow_count);
  // The same size, and records that differ throughout.
  bytes saved = before;
  for (std::size_t at = team_size; at < saved.size(); at += 7) saved[at] ^= 0x5A;
  const bytes before_v3 = expected_teams(before);
  const bytes saved_v3 = expected_teams(saved);
  const std::string changed_line =
      "TEAM.DAT changed while it was being converted - not converted.\n";
  for (const save_case& c : cases) {
    SCOPED_TRACE(c.what);
    const auto& [folder, teams, players] = old_files(before, sample_player_file(100));
    folder.write("TEAM.NEW", saved);
    std::string save_report;
    const run_options options = while_teams_are_written(folder, [&, &folder = folder](int) {
      const run_result save = run_command(
          windows_tool_command("v3upgrade_saver.exe", {c.way, "TEAM.DAT", "TEAM.NEW", "TEAM.BAK"}),
          folder.path());
      EXPECT_EQ(save.exit_status, 0) << save.err;
      save_report = without_carriage_returns_before_line_feeds(save.out);
    });
    run_result result = run_program(folder.path(), options);
    EXPECT_TRUE(result.exited);
    EXPECT_EQ(result.exit_status, 0);
    EXPECT_EQ(result.err, "");
    EXPECT_TRUE(every_line_feed_follows_a_carriage_return(result.out));
    const std::string out = without_carriage_returns_before_line_feeds(result.out);

    if (!folder.exists("TEAM.DAT")) {
      ADD_FAILURE() << "TEAM.DAT lost its name; the save: " << save_report << "left "
                    << ::testing::PrintToString(folder.names());
      continue;
    }
    const bytes now = folder.read("TEAM.DAT");
    EXPECT_TRUE(now == before || now == saved) << "TEAM.DAT holds neither version whole";
    EXPECT_EQ(now == saved, save_report.find("not saved") == std::string::npos)
        << "the saver's report does not tell what TEAM.DAT holds: " << save_report;
    std::string outcome;
    if (folder.exists("TEAMV3.DAT")) {
      EXPECT_EQ(out, converting(slow_count) + converting(100));
      const bytes v3 = folder.read("TEAMV3.DAT");
      EXPECT_TRUE(same_bytes("TEAMV3.DAT", v3, now == saved ? saved_v3 : before_v3, team_v3_size))
          << "TEAMV3.DAT is not the conversion of what TEAM.DAT holds";
      outcome = v3 == before_v3  ? "converted the version before the save"
                : v3 == saved_v3 ? "converted the saved version"
                                 : "a TEAMV3.DAT of neither version";
    } else {
      const bool in_use = out == converting(slow_count) + in_use_line + converting(100);
      EXPECT_TRUE(in_use || out == converting(slow_count) + changed_line + converting(100))
          << "no TEAMV3.DAT, and no line says why";
      outcome = in_use ? "in use" : "changed";
    }
    EXPECT_FALSE(folder.exists("TEAMV3.TMP"));
    EXPECT_TRUE(same_bytes("PLAYERV3.DAT", folder.read("PLAYERV3.DAT"), expected_players(players),
                           player_size));
    std::string steps = save_report;
    for (char& ch : steps) ch = ch == '\n' ? ';' : ch;
    std::printf("%s: the save: %s the pass: %s\n", c.what, steps.c_str(), outcome.c_str());
  }
}

// The name of the file system that holds `folder`, as far as the test knows it.
std::string file_system_of(const fs::path& folder) {
  struct statfs of {};
  if (statfs(folder.c_str(), &of) != 0) return "unknown";
  switch (static_cast<std::uint32_t>(of.f_type)) {
    case 0x01021994:
      return "tmpfs";
    case 0xEF53:
      return "ext2/3/4";
    case 0x58465342:
      return "xfs";
    case 0x9123683E:
      return "btrfs";
    case 0x794C7630:
      return "overlayfs";
    default:
      return "type " + std::to_string(of.f_type);
  }
}

// The application saves a whole new version of the old file with one write
// just as the run starts, the save begun a little later in each round (the
// kernel stamps the file's times as a write begins, so a save under way as
// the pass opens the file changes no time afterwards): each
// V3 file made is all of one version or the other, or the pass refused
// (the in-use line, or the changed line), leaving nothing. The rounds run
// on tmpfs and on a disk file system, whose clocks stamp a write
// differently.
TEST(InUse, SaveAsTheRunStartsIsNeverMixedIntoTheV3File) {
  if (windows_program()) GTEST_SKIP() << outside_wine;
  constexpr int team_records = 20000;
  constexpr int rounds = 40;
  // The same size, and records that differ throughout.
  const bytes first = sample_team_file(team_records);
  bytes second = first;
  for (std::size_t at = team_size; at < second.size(); at += 7) second[at] ^= 0x5A;
  const bytes first_v3 = expected_teams(first);
  const bytes second_v3 = expected_teams(second);
  const bytes players = sample_player_file(2);
  const std::string players_out = converting(2);

  struct place {
    const char* what;
    fs::path parent;
  };
  const place places[] = {
      {"in memory (/dev/shm)", "/dev/shm"},
      {"on disk (the test's working folder)", fs::current_path()},
  };
  case_skips skips;
  for (const place& p : places) {
    SCOPED_TRACE(p.what);
    if (!fs::is_directory(p.parent) || access(p.parent.c_str(), W_OK) != 0) {
      skips.skip(p.what, p.parent.string() + " cannot be written here");
      continue;
    }
    const test_folder probe(p.parent);
    if (const char* why = why_no_lease(probe)) {
      skips.skip(p.what, why);
      continue;
    }
    int whole_first = 0;
    int whole_second = 0;
    int in_use = 0;
    int changed = 0;
    for (int round = 0; round < rounds; ++round) {
      SCOPED_TRACE("round " + std::to_string(round));
      const test_folder folder(p.parent);
      folder.write("TEAM.DAT", first);
      folder.write("PLAYER.DAT", players);
      // Begun before the run, so that the early rounds' saves are under
      // way as the program opens the file, and the later ones while it
      // reads it.
      std::thread save([&] {
        std::this_thread::sleep_for(std::chrono::microseconds(250 * round));
        const int fd = open((folder / "TEAM.DAT").c_str(), O_WRONLY | O_CLOEXEC);
        ASSERT_GE(fd, 0);
        EXPECT_EQ(write(fd, second.data(), second.size()), static_cast<ssize_t>(second.size()));
        close(fd);
      });
      const run_result result = run_program(folder.path());
      save.join();
      EXPECT_EQ(result.exit_status, 0);
      EXPECT_EQ(result.err, "");
      if (folder.exists("TEAMV3.DAT")) {
        EXPECT_EQ(result.out, converting(team_records) + players_out);
        const bytes v3 = folder.read("TEAMV3.DAT");
        if (v3 == first_v3) {
          ++whole_first;
        } else if (v3 == second_v3) {
          ++whole_second;
        } else {
          ADD_FAILURE() << "TEAMV3.DAT mixes the two versions";
        }
      } else if (result.out.find(in_use_line) != std::string::npos) {
        ++in_use;
      } else if (result.out.find("TEAM.DAT changed while it was being converted - not "
                                 "converted.\n") != std::string::npos) {
        ++changed;
      } else {
        ADD_FAILURE() << "no TEAMV3.DAT, and no line says why";
      }
      EXPECT_EQ(folder.read("TEAM.DAT"), second);
      EXPECT_FALSE(folder.exists("TEAMV3.TMP"));
    }
    std::printf(
        "%s, %s: %d rounds: %d converted the version before the save, %d the saved one, "
        "%d in use, %d changed\n",
        p.what, file_system_of(p.parent).c_str(), rounds, whole_first, whole_second, in_use,
        changed);
  }
  if (skips.all_of(std::size(places))) GTEST_SKIP() << skips.reasons();
}

// The system's lease break time, the longest it holds a writer back for a
// lease that is not given up, lowered to `seconds` for the object's life
// where this process may (as root), and set back to what it was when the
// object goes, however the test ends. A fault then costs the test that long,
// not the 45 seconds of the default.
class lease_break_time {
 public:
  explicit lease_break_time(int seconds) {
    std::ifstream setting(path);
    if (!(setting >> was_)) return;
    in_force_ = was_;
    if (was_ <= seconds) return;
    std::ofstream lowered(path);
    lowered << seconds << '\n';
    lowered.close();
    lowered_ = !lowered.fail();
    if (lowered_) in_force_ = seconds;
  }
  ~lease_break_time() {
    if (!lowered_) return;
    std::ofstream restored(path);
    restored << was_ << '\n';
    restored.close();
    EXPECT_FALSE(restored.fail()) << "could not set " << path << " back to " << was_;
  }
  lease_break_time(const lease_break_time&) = delete;
  lease_break_time& operator=(const lease_break_time&) = delete;
  // The break time in force, in seconds (0 when it cannot be read).
  int seconds() const { return in_force_; }

 private:
  static constexpr const char* path = "/proc/sys/fs/lease-break-time";
  int was_ = 0;
  int in_force_ = 0;
  bool lowered_ = false;
};

// Waits, at most `longest`, until process `pid` is stopped (state T in
// /proc/PID/stat).
bool wait_until_stopped(int pid,
                        std::chrono::milliseconds longest = std::chrono::milliseconds(10'000)) {
  const std::string stat_file = "/proc/" + std::to_string(pid) + "/stat";
  for (auto waited = std::chrono::milliseconds(0); waited <= longest;
       waited += std::chrono::milliseconds(10)) {
    std::ifstream stat(stat_file);
    std::string line;
    std::getline(stat, line);
    const std::size_t name_end = line.rfind(')');
    if (name_end != std::string::npos && name_end + 2 < line.size() && line[name_end + 2] == 'T') {
      return true;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return false;
}

// The fields of /proc/PID/status and /proc/PID/stat that tell where a run
// is with a signal, and /proc/locks, which lists the leases of each process.

// The state letter of process `pid` (R, S, T, t...), or 0 when it is gone.
char process_state(int pid) {
  std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
  std::string line;
  std::getline(stat, line);
  const std::size_t name_end = line.rfind(')');
  return name_end != std::string::npos && name_end + 2 < line.size() ? line[name_end + 2] : '\0';
}

// Whether `signal_number` is in the signal set `field` ("SigCgt", "SigPnd",
// "ShdPnd") of process `pid`.
bool in_signal_set(int pid, const std::string& field, int signal_number) {
  std::ifstream status("/proc/" + std::to_string(pid) + "/status");
  for (std::string line; std::getline(status, line);) {
    if (line.rfind(field + ":", 0) != 0) continue;
    const std::uint64_t set = std::stoull(line.substr(field.size() + 1), nullptr, 16);
    return (set >> (signal_number - 1) & 1u) != 0;
  }
  return false;
}

// The state of the leases that process `pid` holds ("ACTIVE", "BREAKING"),
// one per lease, from /proc/locks.
std::vector<std::string> leases_of(int pid) {
  std::ifstream locks("/proc/locks");
  std::vector<std::string> found;
  for (std::string line; std::getline(locks, line);) {
    std::istringstream words(line);
    std::string number;
    std::string kind;
    std::string state;
    std::string type;
    std::string holder;
    if (words >> number >> kind >> state >> type >> holder && kind == "LEASE" &&
        holder == std::to_string(pid)) {
      found.push_back(state);
    }
  }
  return found;
}

// Waits, at most ten seconds, until `holds` is true; returns whether it was.
bool wait_until(const std::function<bool()>& holds) {
  for (int i = 0; i < 1000; ++i) {
    if (holds()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return holds();
}

// Whether process `pid` is back at its unread output once `signal_number`
// came: the signal handled (pending no more), caught again, and the process
// asleep, as a run is only in the write that the full pipe holds back.
bool back_at_its_output(int pid, int signal_number) {
  return !in_signal_set(pid, "SigPnd", signal_number) &&
         !in_signal_set(pid, "ShdPnd", signal_number) &&
         in_signal_set(pid, "SigCgt", signal_number) && process_state(pid) == 'S';
}

// How a stopped run's team pass must end.
enum class ending { converted, in_use, changed_or_in_use };

// Prints how the team pass of `out` ended: its V3 file made, or its line.
void print_team_ending(const char* what, const std::string& out, const test_folder& folder) {
  const std::string team_out = converting(slow_count);
  std::string team_ending = "TEAMV3.DAT made";
  if (!folder.exists("TEAMV3.DAT")) {
    const std::size_t line_end = out.find('\n', team_out.size());
    team_ending = line_end == std::string::npos
                      ? "no line"
                      : "\"" + out.substr(team_out.size(), line_end - team_out.size()) + "\"";
  }
  std::printf("%s: the team pass: %s\n", what, team_ending.c_str());
}

// Expects the run's output `out` and the folder to end as `expected` says;
// TEAM.DAT holds `rewritten` where a byte was rewritten, else `teams`.
void expect_stop_ending(ending expected, const std::string& out, const test_folder& folder,
                        const bytes& teams, const bytes& players, const bytes& rewritten) {
  const std::string team_out = converting(slow_count);
  const std::string changed_line =
      "TEAM.DAT changed while it was being converted - not converted.\n";
  switch (expected) {
    case ending::converted:
      EXPECT_EQ(out, team_out + converting(100));
      expect_converted(folder, teams, players);
      break;
    case ending::in_use:
      EXPECT_EQ(out, team_out + in_use_line + converting(100));
      EXPECT_EQ(folder.names(), (names{"PLAYER.DAT", "PLAYERV3.DAT", "TEAM.DAT"}));
      break;
    case ending::changed_or_in_use:
      EXPECT_TRUE(out == team_out + in_use_line + converting(100) ||
                  out == team_out + changed_line + converting(100))
          << out.substr(out.size() - std::min<std::size_t>(out.size(), 200));
      EXPECT_EQ(folder.names(), (names{"PLAYER.DAT", "PLAYERV3.DAT", "TEAM.DAT"}))
          << "a TEAMV3.DAT of a file rewritten while the run was stopped";
      break;
  }
  const bool byte_rewritten = expected == ending::changed_or_in_use;
  EXPECT_TRUE(same_bytes("TEAM.DAT", folder.read("TEAM.DAT"), byte_rewritten ? rewritten : teams,
                         team_size));
}

// What another program does to TEAM.DAT while a run is stopped.
enum class meanwhile { nothing, writer_stays, writer_comes_and_goes, byte_rewritten };

// Does `what` to `team_file`: a writer that opens it and stays (`open_writer`),
// one that opens and closes it, or the byte at `at` rewritten with that of
// `rewritten`. `delay` gets how long a writer's open was held back, in ms.
void meddle_during_stop(meanwhile what, const fs::path& team_file, const bytes& rewritten,
                        std::size_t at, std::optional<writer>& open_writer, double& delay) {
  switch (what) {
    case meanwhile::nothing:
      break;
    case meanwhile::writer_stays: {
      const auto start = std::chrono::steady_clock::now();
      open_writer.emplace(team_file);
      delay = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start)
                  .count();
      break;
    }
    case meanwhile::writer_comes_and_goes:
      delay = open_for_writing_ms(team_file);
      break;
    case meanwhile::byte_rewritten: {
      const int fd = open(team_file.c_str(), O_WRONLY | O_CLOEXEC);
      ASSERT_GE(fd, 0);
      EXPECT_EQ(pwrite(fd, &rewritten[at], 1, static_cast<off_t>(at)), 1);
      close(fd);
      break;
    }
  }
}

// A run stopped by a terminal's signal while it reads (Ctrl-Z, or a
// background job's read or write of its terminal), with the lease held:
// stopped, it holds no lease, so a writer's open is not held back. Once
// continued, the pass takes its lease again and goes on if no program has
// the file open for writing and the file is as it was at open; so does a
// run whose stop the system discards (its process group is orphaned) and
// one stopped twice. A writer that came during the stop gives the in-use
// line, or the changed line; never a V3 file of mixed content. The
// writer's delay is printed.
TEST(InUse, RunStoppedWhileItReadsGoesOnOnceContinuedUnlessAWriterCame) {
  if (windows_program()) GTEST_SKIP() << "the stop signals of a terminal are POSIX";
  const lease_break_time break_time(10);
  struct stop_case {
    const char* what;
    std::vector<int> stops;  // each followed by SIGCONT
    bool orphaned;           // the run's process group is orphaned: its stops are discarded
    meanwhile during_first_stop;
    ending expected;
  };
  const stop_case cases[] = {
      {"Ctrl-Z (SIGTSTP), then fg (SIGCONT)",
       {SIGTSTP},
       false,
       meanwhile::nothing,
       ending::converted},
      {"SIGTTIN (a background job reading its terminal), then SIGCONT",
       {SIGTTIN},
       false,
       meanwhile::nothing,
       ending::converted},
      {"SIGTTOU (a background job writing to its terminal, stty tostop), then SIGCONT",
       {SIGTTOU},
       false,
       meanwhile::nothing,
       ending::converted},
      {"two stops in one pass: SIGTSTP, SIGCONT, SIGTTIN, SIGCONT",
       {SIGTSTP, SIGTTIN},
       false,
       meanwhile::nothing,
       ending::converted},
      {"SIGTSTP to a run in an orphaned process group, which never stops",
       {SIGTSTP},
       true,
       meanwhile::nothing,
       ending::converted},
      {"a writer opens TEAM.DAT during the stop and has it open at the continue",
       {SIGTSTP},
       false,
       meanwhile::writer_stays,
       ending::in_use},
      {"a writer opens TEAM.DAT during the stop and closes it, writing nothing",
       {SIGTSTP},
       false,
       meanwhile::writer_comes_and_goes,
       ending::converted},
      {"one byte of TEAM.DAT rewritten in place during the stop",
       {SIGTSTP},
       false,
       meanwhile::byte_rewritten,
       ending::changed_or_in_use},
  };
  // A byte of a record read before the stop.
  constexpr std::size_t rewritten_at = 2 * team_size + 1;
  case_skips skips;
  for (const stop_case& c : cases) {
    SCOPED_TRACE(c.what);
    const auto& [folder, teams, players] =
        old_files(sample_team_file(slow_count), sample_player_file(100));
    if (const char* why = why_no_lease(folder)) {
      skips.skip(c.what, why);
      continue;
    }
    if (c.orphaned) {
      // A run on a terminal of its own leads a session of its own: its
      // parent, this test, is in another session, so its group is orphaned.
      if (const std::string why = why_no_terminal(); !why.empty()) {
        skips.skip(c.what, why);
        continue;
      }
    }
    bytes rewritten = teams;
    rewritten[rewritten_at] ^= 0x5A;
    std::optional<writer> open_writer;
    double delay = -1;
    run_options started;
    started.terminal = c.orphaned;
    const run_options options = while_teams_are_written(
        folder,
        [&, &folder = folder](int pid) {
          ASSERT_TRUE(wait_until([&] { return leases_of(pid) == names{"ACTIVE"}; }))
              << "the run holds no lease on TEAM.DAT";
          bool first = true;
          for (const int stop : c.stops) {
            ASSERT_EQ(kill(pid, stop), 0);
            if (!c.orphaned) {
              ASSERT_TRUE(wait_until_stopped(pid)) << "the run did not stop";
              EXPECT_EQ(leases_of(pid), names{}) << "the run stopped with its lease";
              if (first) {
                meddle_during_stop(c.during_first_stop, folder / "TEAM.DAT", rewritten,
                                   rewritten_at, open_writer, delay);
              }
              ASSERT_EQ(kill(pid, SIGCONT), 0);
            }
            // Handled in full before the next stop, or the read going on.
            ASSERT_TRUE(wait_until([&] { return back_at_its_output(pid, stop); }))
                << "the run did not come back to its output after " << sigabbrev_np(stop);
            first = false;
          }
        },
        started);
    const run_result result = run_program(folder.path(), options);
    open_writer.reset();
    EXPECT_TRUE(result.exited);
    EXPECT_EQ(result.exit_status, 0);
    EXPECT_EQ(result.err, "");
    if (delay >= 0) {
      std::printf("%s: the writer's open, the run stopped, was held back %.3f ms\n", c.what, delay);
    }
    print_team_ending(c.what, result.out, folder);
    expect_stop_ending(c.expected, result.out, folder, teams, players, rewritten);
  }
  if (skips.all_of(std::size(cases))) GTEST_SKIP() << skips.reasons();
}

// A run stopped with Ctrl-Z in the team pass and again in the player pass:
// the second stop gives up the player pass's lease as the first gave up the
// team pass's, and the run converts both files once continued.
TEST(InUse, RunStoppedInEachPassHoldsNoLeaseEitherTime) {
  if (windows_program()) GTEST_SKIP() << "the stop signals of a terminal are POSIX";
  const lease_break_time break_time(10);
  const auto& [folder, teams, players] =
      old_files(sample_team_file(slow_count), sample_player_file(slow_count));
  if (const char* why = why_no_lease(folder)) GTEST_SKIP() << why;
  background_command run(program_words(), folder.path());
  const int pid = run.pid();
  ASSERT_GT(pid, 0);
  // The team pass waits on its unread output first, then, once that is
  // read, the player pass.
  const std::string passes[] = {"", converting(slow_count) + "Converting...\n"};
  for (const std::string& pass_begun : passes) {
    SCOPED_TRACE(pass_begun.empty() ? "the team pass" : "the player pass");
    if (!pass_begun.empty()) {
      ASSERT_TRUE(run.wait_for_output(pass_begun));
    }
    ASSERT_TRUE(wait_until([&] { return leases_of(pid) == names{"ACTIVE"}; }))
        << "the pass holds no lease";
    ASSERT_EQ(kill(pid, SIGTSTP), 0);
    ASSERT_TRUE(wait_until_stopped(pid)) << "the run did not stop";
    EXPECT_EQ(leases_of(pid), names{}) << "the run stopped with its lease";
    ASSERT_EQ(kill(pid, SIGCONT), 0);
  }
  const run_result result = run.finish();
  EXPECT_EQ(result.exit_status, 0);
  EXPECT_EQ(result.err, "");
  EXPECT_EQ(result.out, converting(slow_count) + converting(slow_count));
  expect_converted(folder, teams, players);
}

// A SIGIO that a process sent while the run was stopped by SIGSTOP (which
// cannot be caught, so the run keeps its lease), then a writer's open, which
// breaks the lease: the system's own SIGIO merges into the pending one, sent
// by a process. Once continued, the run gives the lease up all the same, as
// it is being broken, before it writes its output again; the writer's open
// returns and the pass ends with the in-use line.
TEST(InUse, LeaseBrokenWhileASentSigioIsPendingIsGivenUp) {
  if (windows_program()) GTEST_SKIP() << "POSIX signals";
  const lease_break_time break_time(10);
  const auto& [folder, teams, players] =
      old_files(sample_team_file(slow_count), sample_player_file(100));
  if (const char* why = why_no_lease(folder)) GTEST_SKIP() << why;
  std::thread writer_open;
  const run_options options = while_teams_are_written(folder, [&, &folder = folder](int pid) {
    ASSERT_TRUE(wait_until([&] { return leases_of(pid) == names{"ACTIVE"}; }));
    ASSERT_EQ(kill(pid, SIGSTOP), 0);
    ASSERT_TRUE(wait_until_stopped(pid));
    ASSERT_EQ(kill(pid, SIGIO), 0);
    writer_open = std::thread([team_file = folder / "TEAM.DAT"] { writer opened(team_file); });
    ASSERT_TRUE(wait_until([&] { return leases_of(pid) == names{"BREAKING"}; }))
        << "the writer's open did not break the lease";
    ASSERT_EQ(kill(pid, SIGCONT), 0);
    ASSERT_TRUE(wait_until([&] { return back_at_its_output(pid, SIGIO); }));
    EXPECT_EQ(leases_of(pid), names{}) << "the lease being broken was not given up";
  });
  EXPECT_EQ(run_in(folder, options).out, converting(slow_count) + in_use_line + converting(100));
  if (writer_open.joinable()) writer_open.join();
  EXPECT_EQ(folder.names(), (names{"PLAYER.DAT", "PLAYERV3.DAT", "TEAM.DAT"}));
}

// A terminal's stop signal that was ignored when the run started (as a
// script may start it) stays ignored: sent while the run reads, it neither
// stops the run nor costs it its lease, and the pass converts.
TEST(InUse, StopSignalIgnoredAtStartStaysIgnored) {
  if (windows_program()) GTEST_SKIP() << "the stop signals of a terminal are POSIX";
  const int stop_signals[] = {SIGTSTP, SIGTTIN, SIGTTOU};
  case_skips skips;
  for (const int signal_number : stop_signals) {
    const std::string what = sigabbrev_np(signal_number);
    SCOPED_TRACE(what);
    const auto& [folder, teams, players] =
        old_files(sample_team_file(slow_count), sample_player_file(100));
    if (const char* why = why_no_lease(folder)) {
      skips.skip(what, why);
      continue;
    }
    run_options ignored;
    ignored.ignored_signals = {signal_number};
    bool stopped = true;
    const run_options options = while_teams_are_written(
        folder,
        [&](int pid) {
          ASSERT_EQ(kill(pid, signal_number), 0);
          stopped = wait_until_stopped(pid, std::chrono::milliseconds(500));
          if (stopped) kill(pid, SIGCONT);
        },
        ignored);
    EXPECT_EQ(run_in(folder, options).out, converting(slow_count) + converting(100));
    EXPECT_FALSE(stopped) << "the run stopped";
    expect_converted(folder, teams, players);
  }
  if (skips.all_of(std::size(stop_signals))) GTEST_SKIP() << skips.reasons();
}

// A writer that opens the old file while the V3 file is synced (the sync
// made slow by strace, as on a slow card) is not held back: the lease ends
// with the last read. It writes nothing, so the pass converts.
TEST(InUse, WriterDuringTheSyncIsNotHeldBack) {
  if (windows_program()) GTEST_SKIP() << outside_wine;
  if (!strace_works(test_folder())) GTEST_SKIP() << no_strace;
  const auto& [folder, teams, players] = old_files(sample_team_file(3000), sample_player_file(100));
  if (const char* why = why_no_lease(folder)) GTEST_SKIP() << why;
  constexpr int sync_ms = 4000;
  run_options options;
  // The first sync is the temporary team file's.
  options.run_under =
      under_strace({"-f", "-o", "/dev/null", "-e", "trace=fsync", "-e",
                    "inject=fsync:delay_enter=" + std::to_string(sync_ms * 1000) + ":when=1"});
  double delay = -1;
  const std::uintmax_t v3_size = expected_teams(teams).size();
  options.before_reading = [&, &folder = folder](int) {
    bool written = false;
    for (int i = 0; i < 1000 && !written; ++i) {
      std::error_code no_file;
      written = fs::file_size(folder / "TEAMV3.TMP", no_file) == v3_size;
      if (!written) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    ASSERT_TRUE(written) << "TEAMV3.TMP was never written whole";
    // Well into the slow sync, which follows the last write at once.
    std::this_thread::sleep_for(std::chrono::milliseconds(sync_ms / 8));
    delay = open_for_writing_ms(folder / "TEAM.DAT");
  };
  EXPECT_EQ(run_in(folder, options).out, converting(3000) + converting(100));
  std::printf("the writer's open during a sync of %d ms was held back %.3f ms\n", sync_ms, delay);
  EXPECT_GE(delay, 0.0);
  EXPECT_LT(delay, sync_ms / 2.0);
  expect_converted(folder, teams, players);
}

// The number, from 1, of the first fcntl call in the strace log `log` whose
// line holds `what`, counting every fcntl call of the log; 0 when none does.
int fcntl_call_number(const fs::path& log, const std::string& what) {
  std::ifstream in(log);
  int number = 0;
  for (std::string line; std::getline(in, line);) {
    if (line.find("fcntl") == std::string::npos || line.find("resumed>") != std::string::npos) {
      continue;
    }
    ++number;
    if (line.find(what) != std::string::npos) return number;
  }
  return 0;
}

// The end of the lease refused once (its F_UNLCK fails), so that the lease
// lasts into the sync, then Ctrl-Z during the sync (made slow by strace):
// the stop gives the lease up all the same, so the stopped run holds no
// writer back. The writer writes nothing, and the run, continued, converts.
TEST(InUse, LeaseLeftByARefusedEndIsGivenUpForAStop) {
  if (windows_program()) GTEST_SKIP() << outside_wine;
  if (!strace_works(test_folder())) GTEST_SKIP() << no_strace;
  if (program_words().front().find("qemu-") != std::string::npos) {
    GTEST_SKIP() << "under qemu-user the run's /proc shows the host's system call numbers, "
                    "not this system's, so the slow sync cannot be told";
  }
  const lease_break_time break_time(10);
  const bytes teams = sample_team_file(3000);
  const bytes players = sample_player_file(100);
  const std::string fcntl_calls = "/^fcntl(64)?$";
  // Which fcntl call ends the team pass's lease, in a listing run.
  int unlock_call = 0;
  {
    const old_files listed(teams, players);
    if (const char* why = why_no_lease(listed.folder)) GTEST_SKIP() << why;
    const test_folder scratch;
    run_options options;
    options.run_under =
        under_strace({"-f", "-o", (scratch / "listing").string(), "-e", "trace=" + fcntl_calls});
    EXPECT_EQ(run_in(listed.folder, options).out, converting(3000) + converting(100));
    unlock_call = fcntl_call_number(scratch / "listing", "F_SETLEASE, F_UNLCK");
    ASSERT_GT(unlock_call, 0) << "the listing shows no end of a lease";
  }
  const auto& [folder, kept_teams, kept_players] = old_files(teams, players);
  const test_folder scratch;
  const fs::path log = scratch / "log";
  run_options options;
  options.run_under =
      under_strace({"-f", "-o", log.string(), "-e", "trace=" + fcntl_calls + ",fsync", "-e",
                    "inject=" + fcntl_calls + ":error=EBADF:when=" + std::to_string(unlock_call),
                    "-e", "inject=fsync:delay_enter=2000000:when=1"});
  double delay = -1;
  const std::uintmax_t v3_size = expected_teams(teams).size();
  options.before_reading = [&, &folder = folder](int tracer) {
    ASSERT_TRUE(wait_until([&] {
      std::error_code no_file;
      return fs::file_size(folder / "TEAMV3.TMP", no_file) == v3_size;
    })) << "TEAMV3.TMP was never written whole";
    int pid = 0;
    std::ifstream("/proc/" + std::to_string(tracer) + "/task/" + std::to_string(tracer) +
                  "/children") >>
        pid;
    ASSERT_GT(pid, 0) << "no traced program";
    // Held in the slow sync (stopped by strace as it enters fsync), its
    // lease still whole.
    ASSERT_TRUE(wait_until([&] {
      long number = -1;
      std::ifstream("/proc/" + std::to_string(pid) + "/syscall") >> number;
      return process_state(pid) == 't' && number == SYS_fsync;
    })) << "the run never came to the slow sync";
    EXPECT_EQ(leases_of(pid), names{"ACTIVE"}) << "the lease did not last into the sync";
    ASSERT_EQ(kill(pid, SIGTSTP), 0);
    // The handler puts the stop signal to its default only to stop.
    ASSERT_TRUE(wait_until([&] { return !in_signal_set(pid, "SigCgt", SIGTSTP); }))
        << "the stop never came";
    EXPECT_EQ(leases_of(pid), names{}) << "the run stopped with its lease";
    if (leases_of(pid).empty()) delay = open_for_writing_ms(folder / "TEAM.DAT");
    EXPECT_EQ(kill(pid, SIGCONT), 0);
  };
  EXPECT_EQ(run_in(folder, options).out, converting(3000) + converting(100));
  expect_converted(folder, kept_teams, kept_players);
  EXPECT_EQ(fcntl_call_number(log, "F_SETLEASE, F_UNLCK)"), unlock_call);
  EXPECT_EQ(fcntl_call_number(log, "(INJECTED)"), unlock_call)
      << "the end of the team pass's lease was not the call refused";
  if (delay >= 0) std::printf("the writer's open, the run stopped, was held back %.3f ms\n", delay);
}

// Sets SIGIO, by which the system tells a lease holder of a break, to be
// ignored in this process for the object's life: the test's own lease on a
// file must not end the test.
class sigio_ignored {
 public:
  sigio_ignored() {
    struct sigaction ignore {};
    ignore.sa_handler = SIG_IGN;
    sigemptyset(&ignore.sa_mask);
    EXPECT_EQ(sigaction(SIGIO, &ignore, &was_), 0);
  }
  ~sigio_ignored() { sigaction(SIGIO, &was_, nullptr); }
  sigio_ignored(const sigio_ignored&) = delete;
  sigio_ignored& operator=(const sigio_ignored&) = delete;

 private:
  struct sigaction was_ {};
};

// Another program holds a write lease on the old file (a file server's),
// and gives it up as soon as the run's open breaks it: the open, refused
// until then, is waited for, and the pass converts.
TEST(InUse, WriteLeaseHolderThatLetsGoAtOnceIsWaitedFor) {
  if (windows_program()) GTEST_SKIP() << outside_wine;
  const auto& [folder, teams, players] = old_files(sample_team_file(3000), sample_player_file(100));
  if (const char* why = why_no_lease(folder)) GTEST_SKIP() << why;
  const sigio_ignored quiet;
  const int fd = open((folder / "TEAM.DAT").c_str(), O_RDONLY | O_CLOEXEC);
  ASSERT_GE(fd, 0);
  ASSERT_EQ(fcntl(fd, F_SETLEASE, F_WRLCK), 0) << std::strerror(errno);
  std::atomic<bool> broken{false};
  std::atomic<bool> done{false};
  // The holder looks at its lease, as a server does on the break's signal,
  // and lets go once the run's open is breaking it.
  std::thread holder([&] {
    while (!done && fcntl(fd, F_GETLEASE) == F_WRLCK) {
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    broken = !done;
    EXPECT_EQ(fcntl(fd, F_SETLEASE, F_UNLCK), 0);
  });
  // Not run_in, whose own read of the old file before the run would break
  // the lease first.
  const run_result result = run_program(folder.path());
  done = true;
  holder.join();
  close(fd);
  EXPECT_TRUE(broken) << "the run's open never broke the lease";
  EXPECT_EQ(result.exit_status, 0);
  EXPECT_EQ(result.err, "");
  EXPECT_EQ(result.out, converting(3000) + converting(100));
  EXPECT_TRUE(same_bytes("TEAM.DAT", folder.read("TEAM.DAT"), teams, team_size));
  expect_converted(folder, teams, players);
}

// A SIGIO that another process sends while the pass reads (kill -IO,
// sigqueue), with no writer anywhere, is no lease break: the pass keeps its
// lease and converts.
TEST(InUse, SigioSentByAProcessIsNoLeaseBreak) {
  if (windows_program()) GTEST_SKIP() << "POSIX signals";
  struct sender_case {
    const char* what;
    int (*send)(int pid);
  };
  const sender_case cases[] = {
      {"kill", [](int pid) { return kill(pid, SIGIO); }},
      {"sigqueue", [](int pid) { return sigqueue(pid, SIGIO, sigval{}); }},
  };
  case_skips skips;
  for (const sender_case& c : cases) {
    SCOPED_TRACE(c.what);
    const auto& [folder, teams, players] =
        old_files(sample_team_file(slow_count), sample_player_file(100));
    if (const char* why = why_no_lease(folder)) {
      skips.skip(c.what, why);
      continue;
    }
    const run_options options =
        while_teams_are_written(folder, [&](int pid) { EXPECT_EQ(c.send(pid), 0); });
    EXPECT_EQ(run_in(folder, options).out, converting(slow_count) + converting(100));
    expect_converted(folder, teams, players);
  }
  if (skips.all_of(std::size(cases))) GTEST_SKIP() << skips.reasons();
}

// An overlayfs mount over a lower folder that holds the old files, mounted
// for the object's life where this process may mount (as root), in a
// scratch folder of its own. The files are read from the lower layer until
// something writes them.
class overlay_mount {
 public:
  overlay_mount() {
    for (const char* part : {"lower", "upper", "work", "merged"}) fs::create_directory(top_ / part);
    const std::string options = "lowerdir=" + (top_ / "lower").string() +
                                ",upperdir=" + (top_ / "upper").string() +
                                ",workdir=" + (top_ / "work").string();
    if (mount("overlay", (top_ / "merged").c_str(), "overlay", 0, options.c_str()) == 0) {
      mounted_ = true;
    } else {
      why_not_ = std::string(
                     "overlayfs cannot be mounted here (needs root and a kernel with "
                     "overlayfs): ") +
                 std::strerror(errno);
    }
  }
  ~overlay_mount() {
    if (mounted_) {
      EXPECT_EQ(umount2(merged().c_str(), MNT_DETACH), 0) << std::strerror(errno);
    }
  }
  overlay_mount(const overlay_mount&) = delete;
  overlay_mount& operator=(const overlay_mount&) = delete;

  // Why it is not mounted, or nullptr when it is.
  const char* why_not() const { return mounted_ ? nullptr : why_not_.c_str(); }
  fs::path lower() const { return top_ / "lower"; }
  fs::path merged() const { return top_ / "merged"; }

 private:
  test_folder top_;
  bool mounted_ = false;
  std::string why_not_;
};

// A save that moves a new version over the old file while the pass reads
// it, on overlayfs with the old file in the lower layer: the file the pass
// reads keeps every time stamp, and the move breaks no lease, but the old
// name no longer leads to it. The pass says the file changed and leaves no
// V3 file; the saved version stays whole.
TEST(InUse, SaveMovedOverTheOldFileInAnOverlayLowerLayerIsSeen) {
  if (windows_program()) GTEST_SKIP() << "overlayfs is Linux's";
  const overlay_mount overlay;
  if (const char* why = overlay.why_not()) GTEST_SKIP() << why;
  const bytes teams = sample_team_file(slow_count);
  const bytes players = sample_player_file(100);
  bytes saved = sample_team_file(200);
  saved[team_size] ^= 0x5A;
  for (const auto& [name, contents] : {std::pair{"TEAM.DAT", teams}, {"PLAYER.DAT", players}}) {
    std::ofstream file(overlay.lower() / name, std::ios::binary);
    file.write(reinterpret_cast<const char*>(contents.data()),
               static_cast<std::streamsize>(contents.size()));
  }
  const fs::path merged = overlay.merged();
  run_options options;
  options.before_reading = [&](int) {
    for (int i = 0; i < 1000 && !fs::exists(merged / "TEAMV3.TMP"); ++i) {
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    ASSERT_TRUE(fs::exists(merged / "TEAMV3.TMP"));
    {
      std::ofstream file(merged / "TEAM.NEW", std::ios::binary);
      file.write(reinterpret_cast<const char*>(saved.data()),
                 static_cast<std::streamsize>(saved.size()));
    }
    fs::rename(merged / "TEAM.NEW", merged / "TEAM.DAT");
  };
  const run_result result = run_program(merged, options);
  EXPECT_EQ(result.exit_status, 0);
  EXPECT_EQ(result.err, "");
  EXPECT_EQ(result.out, converting(slow_count) +
                            "TEAM.DAT changed while it was being converted - not converted.\n" +
                            converting(100));
  std::vector<std::string> left;
  for (const auto& entry : fs::directory_iterator(merged)) {
    left.push_back(entry.path().filename().string());
  }
  std::sort(left.begin(), left.end());
  EXPECT_EQ(left, (names{"PLAYER.DAT", "PLAYERV3.DAT", "TEAM.DAT"}));
  std::ifstream now(merged / "TEAM.DAT", std::ios::binary);
  const bytes kept((std::istreambuf_iterator<char>(now)), std::istreambuf_iterator<char>());
  EXPECT_TRUE(same_bytes("TEAM.DAT", kept, saved, team_size));
}

}  // namespace
}  // namespace v3::testing
