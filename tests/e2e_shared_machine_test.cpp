// End-to-end tests of a machine shared with other users and other programs:
// the V3 files keep the old files' owner, mode and ACL, the temporary file is
// private, an old file that changes while it is read is not converted, a
// name that cannot be examined is never taken as found, other people's
// files are never removed, and the Windows claim meets other users' runs,
// other machines' runs and crashed runs as it should.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <optional>
#include <string>
#include <vector>

#include "tests/e2e_support.h"
#include "tests/line_ends.h"
#include "tools/sample_data.h"

namespace v3::testing {
namespace {

namespace fs = std::filesystem;

constexpr const char* wine_modes =
    "a Windows program has no POSIX owners or modes: its new files take the folder's inherited "
    "permissions, which wine shows as a mode of its own";
constexpr const char* not_root =
    "only root can give files to other users and run the program as one; continuous "
    "integration runs as root";

// Numeric users and groups that no account needs to have.
constexpr unsigned other_user = 4242;
constexpr unsigned other_group = 4343;
constexpr unsigned runner_group = 4444;
constexpr unsigned colleague = 4545;  // a user in other_group, not other_user

// ACL entries as setfacl -m takes them: named users and groups (of the
// numbers above and two more) and a mask. On PLAYER.DAT the mask grants more
// than the owning group's entry: without the ACL, the group would gain it.
constexpr const char* team_acl = "u:4242:rw-,u:4545:r--,g:4343:r--,m::rw-";
constexpr const char* player_acl = "u:4545:rwx,g::---,g:4646:r--,m::rwx";
// A folder's default ACL, which new files there inherit.
constexpr const char* folder_default_acl = "u:4242:rwx,g:4343:rwx,o::rwx";

std::string octal(unsigned value) {
  char text[16];
  std::snprintf(text, sizeof text, "0%o", value);
  return text;
}

bool root() {
  return geteuid() == 0;
}

struct stat status_of(const test_folder& folder, const std::string& name) {
  struct stat status {};
  EXPECT_EQ(lstat((folder / name).c_str(), &status), 0) << name;
  return status;
}

unsigned mode_of(const test_folder& folder, const std::string& name) {
  return status_of(folder, name).st_mode & 07777;
}

// Gives `name` in `folder` the owner, group and mode given.
void set_owner_and_mode(const test_folder& folder, const std::string& name, unsigned owner,
                        unsigned group, unsigned mode) {
  ASSERT_EQ(chown((folder / name).c_str(), owner, group), 0) << name;
  ASSERT_EQ(chmod((folder / name).c_str(), mode), 0) << name;
}

// Both V3 files have `owner`, `group` and `mode`.
void expect_owner_and_mode(const test_folder& folder, unsigned owner, unsigned group,
                           unsigned mode) {
  for (const char* name : {"TEAMV3.DAT", "PLAYERV3.DAT"}) {
    SCOPED_TRACE(name);
    const struct stat status = status_of(folder, name);
    EXPECT_EQ(status.st_uid, owner);
    EXPECT_EQ(status.st_gid, group);
    EXPECT_EQ(status.st_mode & 07777, mode);
  }
}

// Gives `name` in `folder` the ACL `entries` (setfacl -m; default entries
// with `default_acl`). Returns why it cannot: no setfacl here, or a file
// system that refuses ACLs; empty when it did.
std::string set_acl(const test_folder& folder, const std::string& name, const std::string& entries,
                    bool default_acl = false) {
  std::vector<std::string> command = {"setfacl"};
  if (default_acl) command.emplace_back("-d");
  command.insert(command.end(), {"-m", entries, "--", name});
  const run_result set = run_command(command, folder.path());
  if (set.exit_status == 127) return "needs setfacl and getfacl (Debian package acl)";
  if (set.exit_status == 0) return "";
  if (set.err.find("not supported") != std::string::npos) {
    return "the file system here refuses ACLs: " + set.err;
  }
  ADD_FAILURE() << "setfacl " << entries << " " << name << ": " << set.err;
  return "setfacl failed";
}

// The ACL of `name` in `folder` as getfacl lists it, by number, without the
// lines that name the file, its owner and its group.
std::string acl_of(const test_folder& folder, const std::string& name) {
  const run_result listed =
      run_command({"getfacl", "--omit-header", "--numeric", "--", name}, folder.path());
  EXPECT_EQ(listed.exit_status, 0) << name << ": " << listed.err;
  return listed.out;
}

// True when `name` in `folder` has no ACL beyond its permission bits: the
// system keeps no access ACL for it.
bool no_acl(const test_folder& folder, const std::string& name) {
  return lgetxattr((folder / name).c_str(), "system.posix_acl_access", nullptr, 0) < 0 &&
         errno == ENODATA;
}

// Each V3 file has exactly the ACL and the mode of its old file.
void expect_old_files_acls(const test_folder& folder) {
  for (const auto& [old_name, v3_name] :
       {std::pair{"TEAM.DAT", "TEAMV3.DAT"}, std::pair{"PLAYER.DAT", "PLAYERV3.DAT"}}) {
    SCOPED_TRACE(v3_name);
    EXPECT_EQ(acl_of(folder, v3_name), acl_of(folder, old_name));
    EXPECT_EQ(mode_of(folder, v3_name), mode_of(folder, old_name));
  }
}

// The V3 files have the old file's mode bits, whatever the mask the program
// was started with, and the bytes are exact.
TEST(OwnerAndMode, V3FileHasTheOldFilesMode) {
  if (windows_program()) GTEST_SKIP() << wine_modes;
  for (const unsigned mask : {022u, 077u}) {
    for (const unsigned mode : {0600u, 0640u, 0604u, 0644u, 0660u}) {
      SCOPED_TRACE("mode " + octal(mode) + ", umask " + octal(mask));
      const auto& [folder, teams, players] = old_files(sample_team_file(5), sample_player_file(6));
      ASSERT_EQ(chmod((folder / "TEAM.DAT").c_str(), mode), 0);
      ASSERT_EQ(chmod((folder / "PLAYER.DAT").c_str(), mode), 0);
      run_options options;
      options.umask = static_cast<int>(mask);
      EXPECT_EQ(run_in(folder, options).out, converting(5) + converting(6));
      expect_converted(folder, teams, players);
      expect_owner_and_mode(folder, geteuid(), getegid(), mode);
    }
  }
}

// Gives the old files their ACLs (team_acl, player_acl) where `old_files`,
// and the folder its default ACL where `folder_default`. Returns why it
// cannot, as set_acl does; empty when it did.
std::string set_acls(const test_folder& folder, bool old_files, bool folder_default) {
  struct acl_step {
    bool wanted;
    const char* name;
    const char* entries;
    bool default_acl;
  };
  for (const acl_step& step : {acl_step{old_files, "TEAM.DAT", team_acl, false},
                               acl_step{old_files, "PLAYER.DAT", player_acl, false},
                               acl_step{folder_default, ".", folder_default_acl, true}}) {
    if (!step.wanted) continue;
    std::string refused = set_acl(folder, step.name, step.entries, step.default_acl);
    if (!refused.empty()) return refused;
  }
  return "";
}

// An old file's ACL is its V3 file's, exactly, and a folder's default ACL is
// not: a V3 file lets in whom its old file lets in, by mode and by ACL, as
// cp -p keeps them.
TEST(OwnerAndMode, V3FileHasTheOldFilesAclAndNoneInherited) {
  if (windows_program()) GTEST_SKIP() << wine_modes;
  struct acl_case {
    const char* what;
    bool old_files_acls, folder_default;
  };
  const acl_case cases[] = {
      {"old files with ACLs", true, false},
      {"old files without, in a folder with a default ACL", false, true},
      {"old files with ACLs, in a folder with a default ACL", true, true},
  };
  for (const acl_case& c : cases) {
    SCOPED_TRACE(c.what);
    const auto& [folder, teams, players] = old_files(sample_team_file(5), sample_player_file(6));
    ASSERT_EQ(chmod((folder / "TEAM.DAT").c_str(), 0640), 0);
    ASSERT_EQ(chmod((folder / "PLAYER.DAT").c_str(), 0604), 0);
    const std::string refused = set_acls(folder, c.old_files_acls, c.folder_default);
    if (!refused.empty()) GTEST_SKIP() << refused;
    EXPECT_EQ(run_in(folder).out, converting(5) + converting(6));
    expect_converted(folder, teams, players);
    expect_old_files_acls(folder);
    EXPECT_EQ(no_acl(folder, "TEAMV3.DAT"), !c.old_files_acls);
    EXPECT_EQ(no_acl(folder, "PLAYERV3.DAT"), !c.old_files_acls);
  }
}

// Root converting a user's folder under a strict mask: the V3 files are the
// user's, as the old files are, and readable as they were.
TEST(OwnerAndMode, RootConvertingAnotherUsersFilesGivesThemToThatUser) {
  if (windows_program()) GTEST_SKIP() << wine_modes;
  if (!root()) GTEST_SKIP() << not_root;
  const auto& [folder, teams, players] = old_files(sample_team_file(5), sample_player_file(6));
  set_owner_and_mode(folder, "TEAM.DAT", other_user, other_group, 0640);
  set_owner_and_mode(folder, "PLAYER.DAT", other_user, other_group, 0640);
  run_options options;
  options.umask = 077;
  EXPECT_EQ(run_in(folder, options).out, converting(5) + converting(6));
  expect_converted(folder, teams, players);
  expect_owner_and_mode(folder, other_user, other_group, 0640);
}

// A runner who owns the old files keeps their group only when it belongs to
// it; otherwise the group's bits go, and with them any ACL (the old files'
// and one inherited from the folder alike), so that no other group or user
// gains access.
TEST(OwnerAndMode, GroupThatCannotBeKeptLosesItsBits) {
  if (windows_program()) GTEST_SKIP() << wine_modes;
  if (!root()) GTEST_SKIP() << not_root;
  struct group_case {
    const char* what;
    std::vector<unsigned> runner_groups;
    unsigned group, mode;
    bool acls;  // the old files have ACLs, and the folder a default ACL
  };
  const group_case cases[] = {
      {"the runner belongs to the old file's group", {other_group}, other_group, 0664, false},
      {"the runner does not belong to it", {}, runner_group, 0604, false},
      {"the runner belongs to it, ACLs everywhere", {other_group}, other_group, 0664, true},
      {"the runner does not belong to it, ACLs everywhere", {}, runner_group, 0604, true},
  };
  case_skips skips;
  for (const group_case& c : cases) {
    SCOPED_TRACE(c.what);
    const auto& [folder, teams, players] = old_files(sample_team_file(5), sample_player_file(6));
    ASSERT_EQ(chown(folder.path().c_str(), other_user, runner_group), 0);
    set_owner_and_mode(folder, "TEAM.DAT", other_user, other_group, 0664);
    set_owner_and_mode(folder, "PLAYER.DAT", other_user, other_group, 0664);
    if (c.acls) {
      // TEAM.DAT's mask keeps the group's bits, rw-; PLAYER.DAT's, rwx, is
      // narrowed to them.
      const std::string refused = set_acls(folder, true, true);
      if (!refused.empty()) {
        skips.skip(c.what, refused);
        continue;
      }
      ASSERT_EQ(chmod((folder / "PLAYER.DAT").c_str(), 0664), 0);
    }
    run_options options;
    options.uid = other_user;
    options.gid = runner_group;
    options.groups = c.runner_groups;
    EXPECT_EQ(run_in(folder, options).out, converting(5) + converting(6));
    expect_converted(folder, teams, players);
    expect_owner_and_mode(folder, other_user, c.group, c.mode);
    if (c.acls && c.group == other_group) expect_old_files_acls(folder);
    if (c.acls && c.group != other_group) {
      EXPECT_TRUE(no_acl(folder, "TEAMV3.DAT"));
      EXPECT_TRUE(no_acl(folder, "PLAYERV3.DAT"));
    }
  }
}

// While it is written, only its owner can open the temporary file, however
// open the old file, the mask and the folder's default ACL are; the V3 file
// then gets the old mode, and no ACL.
TEST(OwnerAndMode, TemporaryFileIsPrivateWhileWritten) {
  if (windows_program()) GTEST_SKIP() << wine_modes;
  case_skips skips;
  for (const bool folder_default : {false, true}) {
    const char* what =
        folder_default ? "a folder whose default ACL lets anyone in" : "a plain folder";
    SCOPED_TRACE(what);
    if (folder_default && !root()) {
      skips.skip(what, not_root);
      continue;
    }
    const auto& [folder, teams, players] =
        old_files(sample_team_file(slow_count), sample_player_file(100));
    ASSERT_EQ(chmod((folder / "TEAM.DAT").c_str(), 0666), 0);
    if (folder_default) {
      const std::string refused = set_acls(folder, false, true);
      if (!refused.empty()) {
        skips.skip(what, refused);
        continue;
      }
    }
    unsigned while_written = 0;
    run_result read_by_another_user;
    run_options options;
    options.umask = 0;
    options = while_teams_are_written(
        folder,
        [&folder = folder, &while_written, &read_by_another_user, folder_default](int) {
          while_written = mode_of(folder, "TEAMV3.TMP");
          if (!folder_default) return;
          run_options other;
          other.uid = other_user;  // named in the folder's default ACL
          other.gid = other_group;
          read_by_another_user =
              run_command({"head", "-c", "1", "TEAMV3.TMP"}, folder.path(), other);
        },
        options);
    EXPECT_EQ(run_in(folder, options).out, converting(slow_count) + converting(100));
    EXPECT_EQ(while_written, 0600u);
    if (folder_default) {
      EXPECT_NE(read_by_another_user.exit_status, 0);
      EXPECT_NE(read_by_another_user.err.find("Permission denied"), std::string::npos)
          << read_by_another_user.err;
    }
    EXPECT_EQ(mode_of(folder, "TEAMV3.DAT"), 0666u);
    EXPECT_TRUE(no_acl(folder, "TEAMV3.DAT"));
    expect_converted(folder, teams, players);
  }
}

// Runs the program as run_in does, but without reading TEAM.DAT before and
// after: where the test itself changes it, or where it never ends. The
// output has LF line ends.
std::string run_leaving_the_old_files_unread(const test_folder& folder,
                                             const run_options& options = {}) {
  const run_result result = run_program(folder.path(), options);
  EXPECT_FALSE(result.timed_out);
  EXPECT_TRUE(result.exited);
  EXPECT_EQ(result.exit_status, 0);
  EXPECT_EQ(result.err, "");
  return windows_program() ? without_carriage_returns_before_line_feeds(result.out) : result.out;
}

// Makes `folder` and its old files another user's, readable by the files'
// group, and returns the options of a run by a member of that group who
// neither owns them nor may take a lease on them.
run_options as_a_colleague(const test_folder& folder) {
  EXPECT_EQ(chmod(folder.path().c_str(), 01777), 0);
  set_owner_and_mode(folder, "TEAM.DAT", other_user, other_group, 0640);
  set_owner_and_mode(folder, "PLAYER.DAT", other_user, other_group, 0640);
  run_options options;
  options.uid = colleague;
  options.gid = runner_group;
  options.groups = {other_group};
  return options;
}

// Runs the program on a fresh folder while `change` is made to TEAM.DAT
// (by its owner, or by a member of its group who cannot take a lease), and
// checks that the team pass refuses it, with the in-use line where the run
// holds a lease that the change breaks, and the player pass converts.
void expect_change_refused(const std::function<void(const fs::path& old_file)>& change,
                           bool opens_for_writing, bool owner) {
  const std::string changed_line =
      "TEAM.DAT changed while it was being converted - not converted.\n";
  const std::string in_use_line = "TEAM.DAT is open in another program - not converted.\n";
  const auto& [folder, teams, players] =
      old_files(sample_team_file(slow_count), sample_player_file(100));
  // Written long ago, so that a file system's coarse clock cannot hide the change.
  fs::last_write_time(folder / "TEAM.DAT",
                      fs::last_write_time(folder / "TEAM.DAT") - std::chrono::hours(24));
  const run_options options = owner ? run_options{} : as_a_colleague(folder);
  const bool leased = owner && !windows_program() && why_no_lease(folder) == nullptr;
  const std::string tail =
      (leased && opens_for_writing ? in_use_line : changed_line) + converting(100);
  const std::string out = run_leaving_the_old_files_unread(
      folder,
      while_teams_are_written(
          folder, [&folder = folder, &change](int) { change(folder / "TEAM.DAT"); }, options));
  ASSERT_GE(out.size(), tail.size());
  EXPECT_EQ(out.substr(out.size() - tail.size()), tail);
  EXPECT_EQ(out.substr(0, 14), "Converting...\n");
  EXPECT_EQ(folder.names(), (names{"PLAYER.DAT", "PLAYERV3.DAT", "TEAM.DAT"}));
  EXPECT_TRUE(same_bytes("PLAYERV3.DAT", folder.read("PLAYERV3.DAT"), expected_players(players),
                         player_size));
}

// An old file written while the pass reads it: rewritten in place with
// other bytes, grown, or cut. What the pass read may mix two contents, so it
// makes no V3 file and says why; the player pass converts as ever. A runner
// who owns the file holds a lease on it (Linux), which the writer breaks: the
// in-use line. One who cannot take a lease, a member of the file's group
// converting another user's file, and the Windows build (a writer outside
// wine meets no share mode), have the change check: the changed line.
TEST(Changes, OldFileChangedWhileItIsReadIsNotConverted) {
  struct change_case {
    const char* what;
    std::function<void(const fs::path& old_file)> change;
    bool seen_by_windows = true;    // Windows keeps no change time
    bool opens_for_writing = true;  // a lease sees only an open for writing or a cut
  };
  const change_case cases[] = {
      {"rewritten in place",
       [](const fs::path& old_file) {
         std::fstream file(old_file, std::ios::binary | std::ios::in | std::ios::out);
         file.seekp(static_cast<std::streamoff>(team_size));
         const std::string other(static_cast<std::size_t>(slow_count - 1) * team_size, 'Z');
         file.write(other.data(), static_cast<std::streamsize>(other.size()));
       }},
      {"rewritten in place, its modification time then set back",
       [](const fs::path& old_file) {
         const fs::file_time_type modified = fs::last_write_time(old_file);
         {
           std::fstream file(old_file, std::ios::binary | std::ios::in | std::ios::out);
           file.seekp(static_cast<std::streamoff>(team_size));
           file.write("ZZZZ", 4);
         }
         fs::last_write_time(old_file, modified);
       },
       false},
      {"touched: its times changed, its bytes not",
       [](const fs::path& old_file) {
         fs::last_write_time(old_file, fs::file_time_type::clock::now());
       },
       true, false},
      {"grown",
       [](const fs::path& old_file) {
         std::ofstream file(old_file, std::ios::binary | std::ios::app);
         const std::string more(100 * team_size, 'Z');
         file.write(more.data(), static_cast<std::streamsize>(more.size()));
       }},
      {"cut",
       [](const fs::path& old_file) {
         fs::resize_file(old_file, static_cast<std::uintmax_t>(slow_count / 2) * team_size);
       }},
  };
  // Why a case does not run here, or nullptr.
  const auto not_here = [](bool owner, const change_case& c) -> const char* {
    if (!owner && windows_program()) return wine_modes;
    if (!owner && !root()) return not_root;
    if (windows_program() && !c.seen_by_windows) {
      return "Windows keeps no change time, only the size and last write time";
    }
    return nullptr;
  };
  case_skips skips;
  for (const bool owner : {true, false}) {
    const std::string runner = owner ? "run by the file's owner" : "run by a member of its group";
    for (const change_case& c : cases) {
      SCOPED_TRACE(runner + ": " + c.what);
      if (const char* why = not_here(owner, c)) {
        skips.skip(runner + ": " + c.what, why);
        continue;
      }
      expect_change_refused(c.change, c.opens_for_writing, owner);
    }
  }
  if (skips.all_of(2 * std::size(cases))) GTEST_SKIP() << skips.reasons();
}

// A member of the old files' group converting another user's files gets no
// lease on them (it neither owns them nor may lease others' files): the
// run converts as it does where leases are unknown.
TEST(Changes, RunnerWhoCannotTakeALeaseConverts) {
  if (windows_program()) GTEST_SKIP() << wine_modes;
  if (!root()) GTEST_SKIP() << not_root;
  const auto& [folder, teams, players] = old_files(sample_team_file(3000), sample_player_file(100));
  const run_options options = as_a_colleague(folder);
  EXPECT_EQ(run_in(folder, options).out, converting(3000) + converting(100));
  expect_converted(folder, teams, players);
  expect_owner_and_mode(folder, colleague, other_group, 0640);
}

// A file that says it is regular and empty but yields data on every read
// (/proc) is read no further than its size: nothing of it is copied, and
// nothing waits for more.
TEST(Changes, FileThatSaysItIsEmptyIsNotReadAtAll) {
  if (windows_program()) GTEST_SKIP() << posix_links;
  const char* const targets[] = {"/proc/version", "/proc/kmsg"};
  case_skips skips;
  for (const char* target : targets) {
    SCOPED_TRACE(target);
    struct stat status {};
    if (stat(target, &status) != 0 || !S_ISREG(status.st_mode) || access(target, R_OK) != 0) {
      skips.skip(target, "not a readable regular file here");
      continue;
    }
    test_folder folder;
    fs::create_symlink(target, folder / "TEAM.DAT");
    const bytes players = sample_player_file(3);
    folder.write("PLAYER.DAT", players);
    EXPECT_EQ(
        run_leaving_the_old_files_unread(folder),
        "Converting...\nTEAM.DAT is missing its header record - not converted.\n" + converting(3));
    EXPECT_EQ(folder.names(), (names{"PLAYER.DAT", "PLAYERV3.DAT", "TEAM.DAT"}));
  }
  if (skips.all_of(std::size(targets))) GTEST_SKIP() << skips.reasons();
}

// In a folder that its owner may list but not search, the V3 names cannot be
// examined: nothing is known to be there, so nothing is "found", and the
// old files cannot be opened.
TEST(Names, NameThatCannotBeExaminedIsNeverFound) {
  if (windows_program()) GTEST_SKIP() << "a Windows program cannot be run as another user here";
  if (!root()) GTEST_SKIP() << not_root;
  const auto& [folder, teams, players] = old_files(sample_team_file(3), sample_player_file(3));
  ASSERT_EQ(chown(folder.path().c_str(), other_user, other_group), 0);
  ASSERT_EQ(chmod(folder.path().c_str(), 0644), 0);
  run_options options;
  options.uid = other_user;
  options.gid = other_group;
  EXPECT_EQ(run_in(folder, options).out, "Can't open team.dat\nCan't open PLAYER.DAT\n");
  ASSERT_EQ(chmod(folder.path().c_str(), 0755), 0);
  EXPECT_EQ(folder.names(), (names{"PLAYER.DAT", "TEAM.DAT"}));
}

// Under the temporary name only a leftover of the pass's own is removed:
// not another user's file, and not the old file itself under that name.
TEST(Leftovers, FileUnderTheTemporaryNameThatIsNotALeftoverIsKept) {
  struct leftover_case {
    const char* what;
    std::function<void(const test_folder& folder)> make;  // TEAM.DAT and TEAMV3.TMP
    bytes kept;                                           // what TEAMV3.TMP holds
    bool needs_root;
    const char* not_on_windows;  // why the case does not run against the Windows build, if so
  };
  const bytes teams = sample_team_file(3);
  const leftover_case cases[] = {
      {"another user's file in a sticky folder",
       [&teams](const test_folder& folder) {
         folder.write("TEAM.DAT", teams);
         folder.write("TEAMV3.TMP", {1, 2, 3});
         ASSERT_EQ(chmod(folder.path().c_str(), 01777), 0);
         set_owner_and_mode(folder, "TEAMV3.TMP", other_user, other_group, 0644);
       },
       {1, 2, 3},
       true,
       wine_modes},
      {"the old file, TEAM.DAT a link to it",
       [&teams](const test_folder& folder) {
         folder.write("TEAMV3.TMP", teams);
         fs::create_symlink("TEAMV3.TMP", folder / "TEAM.DAT");
       },
       teams, false, posix_links},
      {"the old file, a second name of TEAM.DAT",
       [&teams](const test_folder& folder) {
         folder.write("TEAM.DAT", teams);
         fs::create_hard_link(folder / "TEAM.DAT", folder / "TEAMV3.TMP");
       },
       teams, false, nullptr},
  };
  case_skips skips;
  for (const leftover_case& c : cases) {
    SCOPED_TRACE(c.what);
    if (c.needs_root && !root()) {
      skips.skip(c.what, not_root);
      continue;
    }
    if (c.not_on_windows != nullptr && windows_program()) {
      skips.skip(c.what, c.not_on_windows);
      continue;
    }
    test_folder folder;
    c.make(folder);
    const bytes players = sample_player_file(4);
    folder.write("PLAYER.DAT", players);
    EXPECT_EQ(run_in(folder).out, "Can't create teamv3.dat\n" + converting(4));
    EXPECT_EQ(folder.read("TEAMV3.TMP"), c.kept);
    EXPECT_EQ(folder.names(), (names{"PLAYER.DAT", "PLAYERV3.DAT", "TEAM.DAT", "TEAMV3.TMP"}));
  }
  if (skips.all_of(std::size(cases))) GTEST_SKIP() << skips.reasons();
}

// A leftover of the pass's own is removed and written anew: the old file's
// owner's when root converts it, and the runner's beside an old file on
// another file system (whose inode numbers say nothing about the folder's).
TEST(Leftovers, LeftoverOfThePassesOwnIsReplaced) {
  if (windows_program()) GTEST_SKIP() << wine_modes;
  const bytes teams = sample_team_file(3);
  const fs::path elsewhere = "/dev/shm";
  case_skips skips;
  {
    const char* const what = "the old file's owner's, root converting";
    SCOPED_TRACE(what);
    if (root()) {
      const auto& [folder, old_teams, players] = old_files(teams, sample_player_file(4));
      set_owner_and_mode(folder, "TEAM.DAT", other_user, other_group, 0644);
      folder.write("TEAMV3.TMP", {1, 2, 3});
      set_owner_and_mode(folder, "TEAMV3.TMP", other_user, other_group, 0644);
      EXPECT_EQ(run_in(folder).out, converting(3) + converting(4));
      expect_converted(folder, old_teams, players);
      EXPECT_EQ(folder.names(), (names{"PLAYER.DAT", "PLAYERV3.DAT", "TEAM.DAT", "TEAMV3.DAT"}));
    } else {
      skips.skip(what, not_root);
    }
  }
  {
    const char* const what = "the runner's, the old file on another file system";
    SCOPED_TRACE(what);
    test_folder folder;
    struct stat there {};
    struct stat here {};
    if (stat(elsewhere.c_str(), &there) != 0 || stat(folder.path().c_str(), &here) != 0 ||
        there.st_dev == here.st_dev || access(elsewhere.c_str(), W_OK) != 0) {
      skips.skip(what, "no writable " + elsewhere.string() + " on another file system here");
    } else {
      const fs::path old_file = elsewhere / folder.path().filename();
      {
        std::ofstream file(old_file, std::ios::binary);
        file.write(reinterpret_cast<const char*>(teams.data()),
                   static_cast<std::streamsize>(teams.size()));
      }
      fs::create_symlink(old_file, folder / "TEAM.DAT");
      folder.write("TEAMV3.TMP", {1, 2, 3});
      EXPECT_EQ(run_in(folder).out, converting(3) + "Can't open PLAYER.DAT\n");
      EXPECT_TRUE(
          same_bytes("TEAMV3.DAT", folder.read("TEAMV3.DAT"), expected_teams(teams), team_v3_size));
      EXPECT_EQ(folder.names(), (names{"TEAM.DAT", "TEAMV3.DAT"}));
      fs::remove(old_file);
    }
  }
  if (skips.all_of(2)) GTEST_SKIP() << skips.reasons();
}

constexpr const char* windows_claim =
    "the named mutex and the lock on the old file are the Windows claim; the POSIX claim, a "
    "flock on the folder, is tested in e2e_environment_test.cpp";

// Starts v3upgrade_claim_holder (tests/hold_claim.cpp) with `arguments` in
// `folder`, and waits until it holds what it holds.
void hold_claim(std::optional<background_command>& holder, const test_folder& folder,
                const std::vector<std::string>& arguments) {
  holder.emplace(windows_tool_command("v3upgrade_claim_holder.exe", arguments), folder.path());
  ASSERT_TRUE(holder->wait_for_output("held")) << "the claim holder did not take hold";
}

// Ends the holder's hold; returns what it printed.
std::string let_go(std::optional<background_command>& holder) {
  if (!holder) return "";
  const run_result held = holder->finish();
  EXPECT_TRUE(held.exited);
  EXPECT_EQ(held.exit_status, 0) << held.err;
  holder.reset();
  return held.out;
}

// Runs v3upgrade_claim_holder with `arguments` in `folder` to its end;
// returns what it printed.
std::string claim_tool(const test_folder& folder, const std::vector<std::string>& arguments) {
  const run_result result =
      run_command(windows_tool_command("v3upgrade_claim_holder.exe", arguments), folder.path());
  EXPECT_EQ(result.exit_status, 0) << result.err;
  return result.out;
}

// While a pass converts it holds the lock on its old file that runs on other
// machines see (another process plays such a run here, as wine shares no
// locks between machines): alone in its folder; while a run in another
// folder holds that folder's claim (each folder has a mutex of its own, and
// both runs convert); and where its mutex's name is taken by another kind
// of object, so that it has no mutex at all.
TEST(Claim, PassHoldsTheLockThatRunsOnOtherMachinesSee) {
  if (!windows_program()) GTEST_SKIP() << windows_claim;
  struct claim_case {
    const char* what;
    bool beside_another_folders_run;
    bool name_taken;
  };
  const claim_case cases[] = {
      {"alone", false, false},
      {"while a run in another folder holds its claim", true, false},
      {"its mutex's name taken by an event", false, true},
  };
  for (const claim_case& c : cases) {
    SCOPED_TRACE(c.what);
    const old_files old(sample_team_file(slow_count), sample_player_file(100));
    const test_folder& folder = old.folder;
    std::optional<background_command> event;
    if (c.name_taken) hold_claim(event, folder, {"event"});
    std::string probed;
    const run_options probing = while_teams_are_written(folder, [&](int) {
      probed = claim_tool(folder, {"probe", "TEAM.DAT"});
    });
    std::string out;
    if (c.beside_another_folders_run) {
      const old_files other(sample_team_file(slow_count), sample_player_file(100));
      const run_options first =
          while_teams_are_written(other.folder, [&](int) { out = run_in(folder, probing).out; });
      EXPECT_EQ(run_in(other.folder, first).out, converting(slow_count) + converting(100));
      expect_converted(other.folder, other.teams, other.players);
    } else {
      out = run_in(folder, probing).out;
    }
    (void)let_go(event);
    EXPECT_EQ(out, converting(slow_count) + converting(100));
    EXPECT_NE(probed.find("locked"), std::string::npos) << probed;
    expect_converted(folder, old.teams, old.players);
  }
}

// A mutex that refuses this run access is another user's live run's, yet the
// claim alone is not believed: the pass stops only beside that run's marked
// temporary file, and converts where there is none, or only a killed run's
// leftover.
TEST(Claim, AnotherUsersRunsMutexStopsAPassOnlyBesideItsLiveFile) {
  if (!windows_program()) GTEST_SKIP() << windows_claim;
  struct mutex_case {
    const char* what;
    bool temporary_file, marked;
    std::string expected;
    names left;
  };
  const names converted{"PLAYER.DAT", "PLAYERV3.DAT", "TEAM.DAT", "TEAMV3.DAT"};
  const mutex_case cases[] = {
      {"beside its marked temporary file",
       true,
       true,
       "TEAM.DAT is being converted by another run - not converted.\n" + converting(4),
       {"PLAYER.DAT", "PLAYERV3.DAT", "TEAM.DAT", "TEAMV3.TMP"}},
      {"with no temporary file", false, false, converting(3) + converting(4), converted},
      {"beside a killed run's leftover", true, false, converting(3) + converting(4), converted},
  };
  for (const mutex_case& c : cases) {
    SCOPED_TRACE(c.what);
    const old_files old(sample_team_file(3), sample_player_file(4));
    std::optional<background_command> mutex;
    std::optional<background_command> mark;
    hold_claim(mutex, old.folder, {"deny-all"});
    if (c.temporary_file) old.folder.write("TEAMV3.TMP", {1, 2, 3});
    if (c.marked) hold_claim(mark, old.folder, {"mark", "TEAMV3.TMP"});
    EXPECT_EQ(run_in(old.folder).out, c.expected);
    (void)let_go(mark);
    (void)let_go(mutex);
    EXPECT_EQ(old.folder.names(), c.left);
    if (c.marked) {
      EXPECT_EQ(old.folder.read("TEAMV3.TMP"), (bytes{1, 2, 3}));
    } else {
      expect_converted(old.folder, old.teams, old.players);
    }
  }
}

// Each pass lets its claim go as it ends, not when the process does: another
// process that has the mutex open then finds it released, never abandoned,
// also after a run that crashed owning it (whose mutex the next run claims,
// and converts beside its leftover).
TEST(Claim, ClaimIsReleasedAtTheEndOfEachPass) {
  if (!windows_program()) GTEST_SKIP() << windows_claim;
  for (const bool after_a_crash : {false, true}) {
    SCOPED_TRACE(after_a_crash ? "after a run that crashed owning the mutex" : "a free mutex");
    const old_files old(sample_team_file(3), sample_player_file(4));
    std::optional<background_command> watcher;
    hold_claim(watcher, old.folder, {"watch"});
    if (after_a_crash) {
      EXPECT_NE(claim_tool(old.folder, {"abandon"}).find("abandoned"), std::string::npos);
      old.folder.write("TEAMV3.TMP", {1, 2, 3});
    }
    EXPECT_EQ(run_in(old.folder).out, converting(3) + converting(4));
    const std::string found = let_go(watcher);
    EXPECT_NE(found.find("released"), std::string::npos) << found;
    expect_converted(old.folder, old.teams, old.players);
    EXPECT_EQ(old.folder.names(), (names{"PLAYER.DAT", "PLAYERV3.DAT", "TEAM.DAT", "TEAMV3.DAT"}));
  }
}

}  // namespace
}  // namespace v3::testing
