// Names on POSIX systems.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <functional>

#include "platform/names.h"
#include "platform/posix_common.h"

namespace v3::platform {
namespace {

// Two names, or a name and a descriptor, of the very same file.
bool same_file(const struct stat& a, const struct stat& b) {
  return a.st_dev == b.st_dev && a.st_ino == b.st_ino;
}

// What a failed look at a name means: only "no such file" (or a part of the
// path that is not a folder) is absent.
name_status failed_look() {
  return errno == ENOENT || errno == ENOTDIR ? name_status::absent : name_status::unknown;
}

}  // namespace

name_status examine_name(const char* path) {
  struct stat status {};
  if (lstat(path, &status) == 0) return name_status::present;
  return failed_look();
}

std::uint32_t process_owner() {
  return geteuid();
}

namespace {

// A descriptor of the regular file `found` (as lstat found it under `path`)
// that holds a test of its live mark, or -1 when there is none: the name is
// not a regular file, or no longer names that file, or it cannot be opened
// (another user's private file). Sets `live` when a live run holds the mark.
// The test is a shared lock, which the mark refuses; it lasts until the
// descriptor is closed, so that no run can mark the file meanwhile.
int test_live_mark(const char* path, const struct stat& found, bool& live) {
  live = false;
  if (!S_ISREG(found.st_mode)) return -1;
  const int fd = open_retrying(path, O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
  if (fd < 0) return -1;
  struct stat opened {};
  if (fstat(fd, &opened) == 0 && same_file(found, opened) && !lock_live_mark(fd, F_RDLCK)) {
    live = errno == EAGAIN || errno == EACCES;
  }
  return fd;
}

}  // namespace

removal remove_name_if(const char* path,
                       const std::function<bool(const file_status&)>& may_remove) {
  struct stat found {};
  if (lstat(path, &found) != 0) return errno == ENOENT ? removal::freed : removal::kept;
  bool live = false;
  const int tested = test_live_mark(path, found, live);
  // A name that another run removed meanwhile is free all the same.
  removal result = removal::kept;
  if (live) {
    result = removal::live;
  } else if (may_remove(status_of(found)) && (unlink(path) == 0 || errno == ENOENT)) {
    result = removal::freed;
  }
  if (tested >= 0) (void)close(tested);
  return result;
}

bool marked_live(const char* path) {
  struct stat found {};
  if (lstat(path, &found) != 0) return false;
  bool live = false;
  const int tested = test_live_mark(path, found, live);
  if (tested >= 0) (void)close(tested);
  return live;
}

name_status examine_file(const char* path, file_status& status, link_use links) {
  struct stat found {};
  const int looked = links == link_use::followed ? stat(path, &found) : lstat(path, &found);
  if (looked == 0) {
    status = status_of(found);
    return name_status::present;
  }
  return failed_look();
}

bool name_taken_over(const char* path, std::FILE* stream, link_use links) {
  struct stat named {};
  const int looked = links == link_use::followed ? stat(path, &named) : lstat(path, &named);
  if (looked != 0) return errno == ENOENT;
  struct stat opened {};
  return fstat(fileno(stream), &opened) == 0 && !same_file(named, opened);
}

bool remove_file(const char* path) {
  return unlink(path) == 0;
}

namespace {

// Moves `from` to `to` by name, never over an existing file.
rename_result rename_new(const char* from, const char* to) {
#if defined(RENAME_NOREPLACE)
  if (renameat2(AT_FDCWD, from, AT_FDCWD, to, RENAME_NOREPLACE) == 0) return rename_result::renamed;
  if (errno == EEXIST) return rename_result::target_taken;
  // Older kernels and some file systems do not know the flag: link instead.
  if (errno != EINVAL && errno != ENOSYS && errno != ENOTSUP) return rename_result::failed;
#endif
  // link fails on an existing name; the temporary name then goes. Should
  // that fail, the V3 file still stands whole and the next run removes the
  // leftover.
  if (link(from, to) == 0) {
    (void)unlink(from);
    return rename_result::renamed;
  }
  if (errno == EEXIST) return rename_result::target_taken;
  if (errno != EPERM && errno != ENOTSUP && errno != ENOSYS) {
    return rename_result::failed;
  }
  // A file system that knows neither the flag nor links (FAT): a plain
  // rename after a last look. A name that cannot be examined is not known
  // to be free.
  const name_status target = examine_name(to);
  if (target == name_status::present) return rename_result::target_taken;
  if (target == name_status::unknown) return rename_result::failed;
  return std::rename(from, to) == 0 ? rename_result::renamed : rename_result::failed;
}

}  // namespace

namespace {

// move_and_close, but for the close and the removal of what is not moved.
rename_result move_open_file(std::FILE* stream, const char* from, const char* to) {
#if defined(__linux__)
  const int fd = fileno(stream);
  // The link is made to the open file itself, never to what `from` names
  // now, and never over an existing name. The caller holds the file open,
  // so the descriptor's number names it in /proc.
  char own_file[32];
  (void)std::snprintf(own_file, sizeof own_file, "/proc/self/fd/%d", fd);
  if (linkat(AT_FDCWD, own_file, AT_FDCWD, to, AT_SYMLINK_FOLLOW) == 0) {
    // Should this fail, the V3 file still stands whole, and the temporary
    // name is a second name of it that the next run removes.
    if (!name_taken_over(from, stream)) (void)unlink(from);
    return rename_result::renamed;
  }
  const int link_error = errno;
  if (link_error == EEXIST) return rename_result::target_taken;
  // A file that no name leads to any more cannot be linked: another program
  // removed it, or moved another file over its name.
  struct stat opened {};
  if (link_error == ENOENT && fstat(fd, &opened) == 0 && opened.st_nlink == 0) {
    return rename_result::taken_over;
  }
  // No /proc (ENOENT), no links on the file system (EPERM, ENOTSUP, ENOSYS),
  // or /proc on another mount (EXDEV): the move by name.
  if (link_error != ENOENT && link_error != EPERM && link_error != ENOTSUP &&
      link_error != ENOSYS && link_error != EXDEV) {
    return rename_result::failed;
  }
#endif
  if (name_taken_over(from, stream)) return rename_result::taken_over;
  return rename_new(from, to);
}

}  // namespace

rename_result move_and_close(std::FILE* stream, const char* from, const char* to) {
  const rename_result moved = move_open_file(stream, from, to);
  const bool remove = moved != rename_result::renamed && moved != rename_result::taken_over &&
                      !name_taken_over(from, stream);
  (void)std::fclose(stream);
  if (remove) (void)unlink(from);
  return moved;
}

bool moves_by_link() {
  return true;
}

void sync_current_folder() {
  const int fd = open_retrying(".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return;
  (void)fsync(fd);
  (void)close(fd);
}

}  // namespace v3::platform
