// The platform layer on POSIX systems.
#include <fcntl.h>
#include <poll.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#if defined(__linux__)
#include <linux/limits.h>
#include <sys/xattr.h>
#endif

#include <atomic>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdint>
#include <cstdio>
#include <limits>

#include "platform/held_file_wait.h"
#include "platform/interrupting_signals.h"
#include "platform/platform.h"

namespace v3::platform {
namespace {

// The file an interrupting signal removes: a pointer to a string literal,
// written by the pass and read by the signal handler. A lock-free atomic is
// safe to read there.
std::atomic<const char*> interrupt_cleanup_path{nullptr};
static_assert(std::atomic<const char*>::is_always_lock_free);

// Only async-signal-safe calls: unlink, sigaction, raise. The signal stays
// blocked until the handler returns, and then ends the process by the
// default action, so whoever started the program sees that signal.
// GCOVR_EXCL_START: runs only as the process ends by a signal, which leaves
// no coverage record; the end-to-end signal tests check it.
extern "C" void on_interrupt(int signal_number) {
  const char* path = interrupt_cleanup_path;
  if (path != nullptr) (void)unlink(path);
  struct sigaction default_action {};
  default_action.sa_handler = SIG_DFL;
  (void)sigemptyset(&default_action.sa_mask);
  (void)sigaction(signal_number, &default_action, nullptr);
  (void)raise(signal_number);
}  // GCOVR_EXCL_STOP

#if defined(F_SETLEASE)
// The descriptor of the old file while it holds a lease (-1 for none),
// written by the pass and read by the lease-break handler.
std::atomic<int> leased_descriptor{-1};
static_assert(std::atomic<int>::is_always_lock_free);

// Whether prepare_process caught the lease-break signal: a lease is only
// taken once a break can no longer end the process.
bool lease_breaks_caught = false;

// The system breaks a lease when another program opens the file for
// writing or cuts it, and holds that program's call back until the lease is
// given up (or, failing that, for /proc/sys/fs/lease-break-time seconds).
// The lease is given up at once: the pass then finds it gone
// (writers_since_open). A SIGIO that a process sent (kill -IO) gives up
// nothing, unless the lease is being broken all the same: a signal already
// pending swallows the system's own, which would then go unanswered. Only
// async-signal-safe calls; errno is kept for the code that the signal
// interrupted. With no lease recorded (-1) the calls just fail.
extern "C" void on_lease_break(int /*signal_number*/, siginfo_t* info, void* /*context*/) {
  const int saved_errno = errno;
  const int fd = leased_descriptor;
  if (info->si_code == SI_KERNEL || fcntl(fd, F_GETLEASE) != F_RDLCK) {
    (void)fcntl(fd, F_SETLEASE, F_UNLCK);
  }
  errno = saved_errno;
}

// The signals by which a terminal stops a process: Ctrl-Z, and a read or a
// write of a background job. A stopped process cannot answer a lease break,
// so its lease is given up first.
constexpr int stopping_signals[] = {SIGTSTP, SIGTTIN, SIGTTOU};

// Gives up the lease, then stops the process as the signal's default action
// does (the shell sees it stopped by that signal), and catches the signal
// again once the process is continued. The signal is unblocked for the
// stop, which a handler would otherwise hold back until it returns. Only
// async-signal-safe calls; errno is kept.
extern "C" void on_stop(int signal_number) {
  const int saved_errno = errno;
  (void)fcntl(leased_descriptor, F_SETLEASE, F_UNLCK);
  struct sigaction default_action {};
  default_action.sa_handler = SIG_DFL;
  (void)sigemptyset(&default_action.sa_mask);
  struct sigaction caught {};
  (void)sigaction(signal_number, &default_action, &caught);
  sigset_t this_signal;
  (void)sigemptyset(&this_signal);
  (void)sigaddset(&this_signal, signal_number);
  (void)sigprocmask(SIG_UNBLOCK, &this_signal, nullptr);
  (void)raise(signal_number);
  (void)sigprocmask(SIG_BLOCK, &this_signal, nullptr);
  (void)sigaction(signal_number, &caught, nullptr);
  errno = saved_errno;
}

// Catches each stopping signal that was not ignored at start (one ignored
// cannot stop the process). Returns false when one could not be caught.
bool catch_stops() {
  struct sigaction handler {};
  handler.sa_handler = on_stop;
  handler.sa_flags = SA_RESTART;
  (void)sigemptyset(&handler.sa_mask);
  for (const int signal_number : stopping_signals) {
    struct sigaction started_with {};
    if (sigaction(signal_number, nullptr, &started_with) != 0) return false;
    if (started_with.sa_handler == SIG_IGN) continue;
    if (sigaction(signal_number, &handler, nullptr) != 0) return false;
  }
  return true;
}

// The lease-break signal is SIGIO, whose default ends the process. It is
// caught even when the program started with it ignored (a break would then
// hold the writer back for the whole break time) or blocked. A lease is
// taken only once the stopping signals are caught as well.
void catch_lease_breaks() {
  struct sigaction handler {};
  handler.sa_sigaction = on_lease_break;
  handler.sa_flags = SA_RESTART | SA_SIGINFO;
  (void)sigemptyset(&handler.sa_mask);
  sigset_t lease_break;
  (void)sigemptyset(&lease_break);
  (void)sigaddset(&lease_break, SIGIO);
  lease_breaks_caught = sigaction(SIGIO, &handler, nullptr) == 0 &&
                        sigprocmask(SIG_UNBLOCK, &lease_break, nullptr) == 0 && catch_stops();
}
#endif

// The real clock of try_while_held.
struct system_clock {
  static std::chrono::steady_clock::time_point now() { return std::chrono::steady_clock::now(); }
  // A pause cut short by a signal is only shorter: the wait ends by the clock.
  static void pause(std::chrono::milliseconds d) {
    const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(d);
    const timespec length{static_cast<time_t>(seconds.count()),
                          static_cast<long>(std::chrono::nanoseconds(d - seconds).count())};
    (void)nanosleep(&length, nullptr);
  }
};

// Takes a read lease on `fd`, waiting while another program has the file
// open for writing. Returns false only when that outlasted the wait; true
// when the lease is held, and when none can be had here (leased_descriptor
// then stays -1).
bool lease_while_unwritten(int fd) {
#if defined(F_SETLEASE)
  leased_descriptor = -1;
  if (!lease_breaks_caught) return true;
  // Named before the lease exists, so that a break as soon as it does is
  // answered.
  leased_descriptor = fd;
  bool leased = false;
  system_clock clock;
  const bool unwritten = try_while_held(
      [&] {
        leased = fcntl(fd, F_SETLEASE, F_RDLCK) == 0;
        return !leased && errno == EAGAIN ? try_result::held : try_result::done;
      },
      clock);
  if (!leased) leased_descriptor = -1;
  return unwritten;
#else
  (void)fd;
  return true;
#endif
}

void ignore_signal(int signal_number) {
  struct sigaction ignore {};
  ignore.sa_handler = SIG_IGN;
  (void)sigemptyset(&ignore.sa_mask);
  (void)sigaction(signal_number, &ignore, nullptr);
}

void catch_interrupts() {
  struct sigaction handler {};
  handler.sa_handler = on_interrupt;
  (void)sigemptyset(&handler.sa_mask);
  for (const int other : interrupting_signals) (void)sigaddset(&handler.sa_mask, other);
  for (const int signal_number : interrupting_signals) {
    struct sigaction started_with {};
    if (sigaction(signal_number, nullptr, &started_with) != 0) continue;
    // nohup and the like leave a signal ignored on purpose: a conversion so
    // started must outlive a closed terminal.
    if (started_with.sa_handler == SIG_IGN) continue;
    (void)sigaction(signal_number, &handler, nullptr);
  }
}

// Two names, or a name and a descriptor, of the very same file.
bool same_file(const struct stat& a, const struct stat& b) {
  return a.st_dev == b.st_dev && a.st_ino == b.st_ino;
}

// A file's state in the platform's own terms. A folder's size is no size
// of its data: reading it fails at once, so no bound is set.
file_status status_of(const struct stat& of) {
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
  return status;
}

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

// Opens `path`; a file that it creates is readable and writable by its
// owner alone.
int open_retrying(const char* path, int flags) {
  int fd = -1;
  do {
    fd = open(path, flags, S_IRUSR | S_IWUSR);
  } while (fd < 0 && errno == EINTR);
  return fd;
}

// What a failed look at a name means: only "no such file" (or a part of the
// path that is not a folder) is absent.
name_status failed_look() {
  return errno == ENOENT || errno == ENOTDIR ? name_status::absent : name_status::unknown;
}

// The descriptor of the folder that holds the claim (claim_folder), or -1.
int claim_descriptor = -1;

// Forgets the lease of the old file's descriptor `fd`, which is about to be
// closed (closing it ends the lease).
void forget_lease(int fd) {
#if defined(F_SETLEASE)
  if (fd == leased_descriptor) leased_descriptor = -1;
#else
  (void)fd;
#endif
}

}  // namespace

void prepare_process() {
  // open returns the lowest free descriptor, so each closed one of 0, 1 and 2
  // is taken, in order, by the null device.
  for (int fd = 0; fd <= 2; ++fd) {
    if (fcntl(fd, F_GETFD) >= 0 || errno != EBADF) continue;
    int stand_in = open_retrying("/dev/null", O_RDWR);
    // Without a null device (a bare chroot), the root folder holds the place:
    // reading and writing it fail, which is as good.
    if (stand_in < 0) stand_in = open_retrying("/", O_RDONLY | O_DIRECTORY);
    if (stand_in >= 0 && stand_in != fd) (void)close(stand_in);
  }
  ignore_signal(SIGPIPE);
  ignore_signal(SIGXFSZ);
  catch_interrupts();
#if defined(F_SETLEASE)
  catch_lease_breaks();
#endif
}

void set_interrupt_cleanup(const char* path) {
  interrupt_cleanup_path = path;
}

bool is_terminal(int fd) {
  return isatty(fd) == 1;
}

bool write_whole(int fd, const char* data, std::size_t size) {
  while (size > 0) {
    const ssize_t written = write(fd, data, size);
    if (written > 0) {
      data += written;
      size -= static_cast<std::size_t>(written);
      continue;
    }
    if (written < 0 && errno == EINTR) continue;
    if (written < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
      pollfd output{fd, POLLOUT, 0};
      (void)poll(&output, 1, -1);
      continue;
    }
    return false;
  }
  return true;
}

name_status examine_name(const char* path) {
  struct stat status {};
  if (lstat(path, &status) == 0) return name_status::present;
  return failed_look();
}

open_result open_old_file(const char* path, std::FILE*& stream, file_status& status) {
  stream = nullptr;
  // O_NONBLOCK: opening a FIFO or a device must not wait for another
  // process. A file that another program holds a lease on refuses the open
  // with EAGAIN until that program gives the lease up, which the refused
  // open has asked it to do.
  int fd = -1;
  system_clock clock;
  const bool let_go = try_while_held(
      [&] {
        fd = open_retrying(path, O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
        return fd < 0 && errno == EAGAIN ? try_result::held : try_result::done;
      },
      clock);
  if (!let_go) return open_result::in_use;
  if (fd < 0) return open_result::refused;
  // The lease comes first, so that the state taken after it is the state of
  // the file that it keeps. Anything but a file gets none and is refused.
  if (!lease_while_unwritten(fd)) {
    (void)close(fd);
    return open_result::in_use;
  }
  struct stat opened {};
  const int flags = fcntl(fd, F_GETFL);
  const bool usable = fstat(fd, &opened) == 0 &&
                      (S_ISREG(opened.st_mode) || S_ISDIR(opened.st_mode)) && flags >= 0 &&
                      fcntl(fd, F_SETFL, flags & ~O_NONBLOCK) == 0;
  stream = usable ? fdopen(fd, "rb") : nullptr;
  if (stream == nullptr) {
    forget_lease(fd);
    (void)close(fd);
    return open_result::refused;
  }
  status = status_of(opened);
  return open_result::opened;
}

writer_check writers_since_open(std::FILE* stream) {
#if defined(F_SETLEASE)
  const int fd = fileno(stream);
  if (fd != leased_descriptor) return writer_check::none_seen;
  // A lease being broken already reads as the kind it is broken to.
  const int lease = fcntl(fd, F_GETLEASE);
  if (lease < 0) return writer_check::unknown;
  return lease == F_RDLCK ? writer_check::none_seen : writer_check::writer_came;
#else
  (void)stream;
  return writer_check::none_seen;
#endif
}

void end_lease(std::FILE* stream) {
#if defined(F_SETLEASE)
  const int fd = fileno(stream);
  if (fd != leased_descriptor) return;
  // Forgotten only once given up: until then a break or a stop must still
  // be answered.
  if (fcntl(fd, F_SETLEASE, F_UNLCK) == 0) leased_descriptor = -1;
#else
  (void)stream;
#endif
}

void close_old_file(std::FILE* stream) {
  forget_lease(fileno(stream));
  (void)std::fclose(stream);
}

bool examine_open_file(std::FILE* stream, file_status& status) {
  struct stat now {};
  if (fstat(fileno(stream), &now) != 0) return false;
  status = status_of(now);
  return true;
}

claim_result claim_folder(std::FILE* /*old_file*/) {
  // flock rather than fcntl locks: it takes an exclusive lock through a
  // descriptor opened for reading only, as a folder's must be, and belongs
  // to the open file, not to the process.
  const int fd = open_retrying(".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return claim_result::unclaimed;
  int result = -1;
  do {
    result = flock(fd, LOCK_EX | LOCK_NB);
  } while (result != 0 && errno == EINTR);
  if (result == 0) {
    claim_descriptor = fd;
    return claim_result::claimed;
  }
  const bool busy = errno == EWOULDBLOCK;
  (void)close(fd);
  return busy ? claim_result::busy : claim_result::unclaimed;
}

void end_claim() {
  if (claim_descriptor < 0) return;
  // Unlocked before the close, so that a close that fails (and may leave
  // the descriptor open) cannot keep the next pass from the claim.
  (void)flock(claim_descriptor, LOCK_UN);
  (void)close(claim_descriptor);
  claim_descriptor = -1;
}

bool free_leftover_name(const char* path, const file_status* old) {
  struct stat leftover {};
  if (lstat(path, &leftover) != 0) return errno == ENOENT;
  const bool own =
      leftover.st_uid == geteuid() || (old != nullptr && leftover.st_uid == old->owner);
  const bool old_file = old != nullptr &&
                        static_cast<std::uint64_t>(leftover.st_dev) == old->version.device &&
                        static_cast<std::uint64_t>(leftover.st_ino) == old->version.inode;
  return own && !old_file && unlink(path) == 0;
}

name_status examine_file(const char* path, file_status& status) {
  struct stat found {};
  if (stat(path, &found) == 0) {
    status = status_of(found);
    return name_status::present;
  }
  return failed_look();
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

void take_owner_and_mode(std::FILE* stream, std::FILE* like_file, const file_status& like) {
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

bool sync_file(std::FILE* stream) {
  int result = -1;
  do {
    result = fsync(fileno(stream));
  } while (result != 0 && errno == EINTR);
  return result == 0;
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

void remove_second_name(const char* second, const char* first) {
  struct stat second_status {};
  struct stat first_status {};
  if (lstat(second, &second_status) != 0 || lstat(first, &first_status) != 0) return;
  if (S_ISREG(second_status.st_mode) && same_file(second_status, first_status)) {
    (void)unlink(second);
  }
}

void sync_current_folder() {
  const int fd = open_retrying(".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return;
  (void)fsync(fd);
  (void)close(fd);
}

}  // namespace v3::platform
