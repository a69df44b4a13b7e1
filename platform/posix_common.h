// What the POSIX sources of the platform layer share. Included by them
// alone.
#pragma once

#include <fcntl.h>
#include <sys/stat.h>

#include <cerrno>
#include <cstdint>
#include <limits>

#include "platform/names.h"

namespace v3::platform {

// Opens `path`; a file that it creates is readable and writable by its
// owner alone.
inline int open_retrying(const char* path, int flags) {
  int fd = -1;
  do {
    fd = open(path, flags, S_IRUSR | S_IWUSR);
  } while (fd < 0 && errno == EINTR);
  return fd;
}

// A file's state in the platform's own terms. A folder's size is no size
// of its data: reading it fails at once, so no bound is set.
inline file_status status_of(const struct stat& of) {
  file_status status;
  status.version.device = static_cast<std::uint64_t>(of.st_dev);
  status.version.inode = static_cast<std::uint64_t>(of.st_ino);
  status.version.size = static_cast<std::uint64_t>(of.st_size);
  status.version.modified = std::int64_t{of.st_mtim.tv_sec} * 1'000'000'000 + of.st_mtim.tv_nsec;
  status.version.changed = std::int64_t{of.st_ctim.tv_sec} * 1'000'000'000 + of.st_ctim.tv_nsec;
  status.read_limit =
      S_ISDIR(of.st_mode) ? std::numeric_limits<std::uint64_t>::max() : status.version.size;
  status.owner = of.st_uid;
  status.group = of.st_gid;
  status.mode = of.st_mode & 07777;
  status.regular = S_ISREG(of.st_mode);
  return status;
}

// A lock of the byte of new_file.h's live mark, of `type` (F_WRLCK for the
// mark, F_RDLCK for a test of it, F_UNLCK), without waiting. An open file
// description's own lock where the system has one, so that it belongs to
// the descriptor and no other descriptor's close in the process lets it go;
// elsewhere the process's. Returns false with errno set when it is not had.
bool lock_live_mark(int fd, short type);

#if defined(F_SETLEASE)
// Catches the signals that break the old file's lease or stop the process,
// so that a lease may be taken (old_file_posix.cpp); called once by
// prepare_process.
void catch_lease_breaks();
#endif

}  // namespace v3::platform
