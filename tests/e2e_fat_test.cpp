// End-to-end test on a real FAT file system, the medium this data comes
// from: an image made by mkfs.vfat and mounted with fusefat. That file system
// knows neither the no-replace rename nor links, finds a name in any letter
// case, and refuses owners, modes and ACLs, so the program moves its files by
// the plain rename there, and its steps that give a V3 file its owner, mode
// and ACL are refused, harmlessly. Mounting needs root and /dev/fuse;
// elsewhere the test is skipped, with the reason.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "tests/e2e_support.h"
#include "tools/sample_data.h"

namespace v3::testing {
namespace {

// Runs the first of `commands` that can be started (a command that cannot
// be found ends with status 127).
run_result run_first_found(const std::vector<std::vector<std::string>>& commands,
                           const std::filesystem::path& folder) {
  run_result result;
  for (const std::vector<std::string>& command : commands) {
    result = run_command(command, folder);
    if (!result.exited || result.exit_status != 127) break;
  }
  return result;
}

// A FAT file system in an image file, mounted at point() for as long as the
// object lives. When it cannot be had, skip_reason() says why and nothing is
// mounted.
class fat_mount {
 public:
  fat_mount() {
    if (windows_program()) {
      skip_reason_ =
          "the Windows build, under wine, moves its files with Windows calls, not by "
          "the POSIX roads that this test takes";
      return;
    }
    if (geteuid() != 0) {
      skip_reason_ = "mounting a FAT image with fusefat needs root";
      return;
    }
    if (access("/dev/fuse", R_OK | W_OK) != 0) {
      skip_reason_ = "mounting a FAT image with fusefat needs /dev/fuse, which is not here";
      return;
    }
    const std::string image = (scratch_ / "fat.img").string();
    point_ = scratch_ / "fat";
    std::filesystem::create_directory(point_);
    // 16 MiB, in KiB.
    const run_result made = run_first_found({{"mkfs.vfat", "-C", image, "16384"},
                                             {"/usr/sbin/mkfs.vfat", "-C", image, "16384"},
                                             {"/sbin/mkfs.vfat", "-C", image, "16384"}},
                                            scratch_.path());
    if (made.exit_status == 127) {
      skip_reason_ = "needs mkfs.vfat (Debian package dosfstools)";
      return;
    }
    if (made.exit_status != 0) {
      skip_reason_ = "mkfs.vfat failed: " + made.err;
      return;
    }
    // fusefat returns once the file system is mounted, and serves it from
    // the background until it is unmounted.
    const run_result mounted =
        run_command({"fusefat", "-o", "rw+", image, point_.string()}, scratch_.path());
    if (mounted.exit_status == 127) {
      skip_reason_ = "needs fusefat (Debian package fusefat)";
      return;
    }
    struct stat scratch_status {};
    struct stat point_status {};
    mounted_ = stat(scratch_.path().c_str(), &scratch_status) == 0 &&
               stat(point_.c_str(), &point_status) == 0 &&
               point_status.st_dev != scratch_status.st_dev;
    if (!mounted_) skip_reason_ = "fusefat could not mount the image here: " + mounted.err;
  }
  ~fat_mount() {
    if (mounted_ && umount2(point_.c_str(), 0) != 0) (void)umount2(point_.c_str(), MNT_DETACH);
  }
  fat_mount(const fat_mount&) = delete;
  fat_mount& operator=(const fat_mount&) = delete;

  const std::string& skip_reason() const { return skip_reason_; }
  const std::filesystem::path& point() const { return point_; }

 private:
  test_folder scratch_;  // the image and the mount point, removed after the unmount
  std::filesystem::path point_;
  std::string skip_reason_;
  bool mounted_ = false;
};

// What the file system must be for the test to take the road it is there
// for: no no-replace rename, no links, no owners, modes or ACLs.
void expect_fat_behaviour(const test_folder& folder) {
  folder.write("a", {1});
  EXPECT_NE(renameat2(AT_FDCWD, (folder / "a").c_str(), AT_FDCWD, (folder / "b").c_str(),
                      RENAME_NOREPLACE),
            0);
  EXPECT_EQ(errno, EINVAL) << "the no-replace rename is refused as not supported";
  EXPECT_NE(link((folder / "a").c_str(), (folder / "b").c_str()), 0);
  EXPECT_EQ(errno, EPERM) << "links are refused";
  EXPECT_NE(chmod((folder / "a").c_str(), 0600), 0) << "modes are refused";
  EXPECT_NE(chown((folder / "a").c_str(), 1, 1), 0) << "owners are refused";
  EXPECT_NE(removexattr((folder / "a").c_str(), "system.posix_acl_access"), 0);
  EXPECT_EQ(errno, EOPNOTSUPP) << "ACLs are refused";
  EXPECT_TRUE(std::filesystem::remove(folder / "a"));
}

// Both passes convert old files of lower- and mixed-case names exactly, by
// the plain rename, and leave nothing else behind; a second run finds both
// V3 files and changes nothing.
TEST(FatFileSystem, BothPassesConvertAndASecondRunFindsBoth) {
  const fat_mount fat;
  if (!fat.skip_reason().empty()) GTEST_SKIP() << fat.skip_reason();
  {
    const test_folder folder(fat.point());
    expect_fat_behaviour(folder);
  }
  struct fat_case {
    std::string team_name, player_name;
  };
  const fat_case cases[] = {{"team.dat", "player.dat"}, {"Team.Dat", "PlAyEr.dAt"}};
  // More than one 512 KiB block of teams.
  const bytes teams = sample_team_file(1200);
  const bytes players = sample_player_file(1001);
  for (const fat_case& c : cases) {
    SCOPED_TRACE(c.team_name + " and " + c.player_name);
    const test_folder folder(fat.point());
    folder.write(c.team_name, teams);
    folder.write(c.player_name, players);
    EXPECT_EQ(run_in(folder).out, converting(1200) + converting(1001));
    expect_converted(folder, teams, players);
    names expected = {c.team_name, c.player_name, "TEAMV3.DAT", "PLAYERV3.DAT"};
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(folder.names(), expected);

    EXPECT_EQ(run_in(folder).out,
              "TEAMV3.DAT found - conversion already done.\n"
              "PLAYERV3.DAT found - conversion already done.\n");
    expect_converted(folder, teams, players);
    EXPECT_EQ(folder.names(), expected);
  }
}

}  // namespace
}  // namespace v3::testing
