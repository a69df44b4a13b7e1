// The new file on POSIX systems.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#if defined(__linux__)
#include <linux/limits.h>
#include <sys/xattr.h>
#endif

#include <cerrno>
#include <cstdio>

#include "platform/new_file.h"
#include "platform/posix_common.h"

namespace v3::platform {
namespace {

// The size of an access ACL read into acl_buffer; 0 when the file has none,
// unknown_acl when that cannot be told.
using acl_size = ssize_t;
constexpr acl_size unknown_acl = -1;

#if defined(__linux__)
// Linux keeps a file's access ACL in this extended attribute: its owner,
// group and other entries, its named users and groups and their mask, in
// one value that is copied as it is, with no library.
constexpr const char* access_acl_attribute = "system.posix_acl_access";
// Room for the largest value the system gives, allocated once for the run.
char acl_buffer[XATTR_SIZE_MAX];

// A file without an ACL, and a file system without ACLs (EOPNOTSUPP, the
// same number as ENOTSUP), both mean that the file has none.
bool no_acl(int error) {
  return error == ENODATA || error == EOPNOTSUPP;
}

acl_size read_access_acl(int fd) {
  const ssize_t size = fgetxattr(fd, access_acl_attribute, acl_buffer, sizeof acl_buffer);
  if (size >= 0) return size;
  return no_acl(errno) ? 0 : unknown_acl;
}

bool give_access_acl(int fd, acl_size size) {
  return fsetxattr(fd, access_acl_attribute, acl_buffer, static_cast<std::size_t>(size), 0) == 0;
}

// True when the file has no ACL any more, or never had one.
bool remove_access_acl(int fd) {
  return fremovexattr(fd, access_acl_attribute) == 0 || no_acl(errno);
}
#else
// Elsewhere no ACL is read or given: the permission bits alone stand.
acl_size read_access_acl(int /*fd*/) {
  return 0;
}
bool give_access_acl(int /*fd*/, acl_size /*size*/) {
  return false;
}
bool remove_access_acl(int /*fd*/) {
  return true;
}
#endif

}  // namespace

bool lock_live_mark(int fd, short type) {
  struct flock mark {};
  mark.l_type = type;
  mark.l_whence = SEEK_SET;
  mark.l_start = static_cast<off_t>(live_mark_offset);
  mark.l_len = 1;
#if defined(F_OFD_SETLK)
  return fcntl(fd, F_OFD_SETLK, &mark) == 0;
#else
  return fcntl(fd, F_SETLK, &mark) == 0;
#endif
}

bool mark_live(std::FILE* stream) {
  return lock_live_mark(fileno(stream), F_WRLCK);
}

std::FILE* create_new_file(const char* path) {
  // O_EXCL with O_CREAT fails on any existing name, a link included.
  const int fd = open_retrying(path, O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC);
  if (fd < 0) return nullptr;
  std::FILE* stream = fdopen(fd, "wb");
  // Not covered by the tests: fdopen of a descriptor just opened for writing
  // fails only when memory runs out.
  if (stream == nullptr) {  // GCOVR_EXCL_START
    close(fd);
    unlink(path);
  }  // GCOVR_EXCL_STOP
  return stream;
}

void copy_owner_mode_and_acl(std::FILE* stream, std::FILE* like_file, const file_status& like) {
  const int fd = fileno(stream);
  // Root may give both; anyone else only a group of its own, and keeps the
  // owner. A call that changes nothing succeeds, as for the runner's own group.
  const bool group_kept = fchown(fd, like.owner, like.group) == 0 ||
                          fchown(fd, static_cast<uid_t>(-1), like.group) == 0;
  // The old file's ACL is of no use without its group: its group entry is
  // that group's. Given, it sets the permission bits from its entries (the
  // group's from its mask), the old file's own; a chmod after it would only
  // rewrite the mask, so none follows.
  const acl_size old_acl = group_kept ? read_access_acl(fileno(like_file)) : unknown_acl;
  if (old_acl > 0 && give_access_acl(fd, old_acl)) return;
  // Removed before the group's bits are given: they would become an
  // inherited ACL's mask and let its named users and groups in.
  const bool no_acl_left = remove_access_acl(fd);
  const mode_t mode = static_cast<mode_t>(like.mode) & (S_IRWXU | S_IRWXG | S_IRWXO);
  const bool group_bits_kept = group_kept && old_acl == 0 && no_acl_left;
  (void)fchmod(fd, group_bits_kept ? mode : mode & ~static_cast<mode_t>(S_IRWXG));
}

bool sync_file(std::FILE* stream) {
  int result = -1;
  do {
    result = fsync(fileno(stream));
  } while (result != 0 && errno == EINTR);
  return result == 0;
}

}  // namespace v3::platform
