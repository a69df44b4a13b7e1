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

bool remove_name_if(const char* path, const std::function<bool(const file_status&)>& may_remove) {
  struct stat found {};
  if (lstat(path, &found) != 0) return errno == ENOENT;
  return may_remove(status_of(found)) && unlink(path) == 0;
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

bool rename_new_moves_by_link() {
  return true;
}

void sync_current_folder() {
  const int fd = open_retrying(".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return;
  (void)fsync(fd);
  (void)close(fd);
}

}  // namespace v3::platform
