// The old file on POSIX systems: its open, its lease and its looks.
#include <fcntl.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdio>

#include "platform/held_file_wait.h"
#include "platform/old_file.h"
#include "platform/posix_common.h"

namespace v3::platform {

#if defined(F_SETLEASE)
namespace {

// The descriptor of the old file while it holds a lease (-1 for none),
// written by the pass and read by the lease-break handler.
std::atomic<int> leased_descriptor{-1};
static_assert(std::atomic<int>::is_always_lock_free);

// Whether a stop gave up the lease of leased_descriptor while no writer had
// broken it: set by on_stop, cleared when a lease is taken. The lease is
// then gone with no writer to blame for it, so writers_since_open takes it
// again rather than read its absence as a writer. An int, not a bool:
// ARMv6 has no lock-free atomic byte, which a signal handler needs.
std::atomic<int> lease_given_up_for_stop{0};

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
// again once the process is continued. A lease still whole when the stop
// came is marked as given up for the stop; one already broken is left a
// writer's doing. The signal is unblocked for the stop, which a handler
// would otherwise hold back until it returns. Only async-signal-safe calls;
// errno is kept.
extern "C" void on_stop(int signal_number) {
  const int saved_errno = errno;
  const int fd = leased_descriptor;
  if (fcntl(fd, F_GETLEASE) == F_RDLCK) lease_given_up_for_stop = 1;
  (void)fcntl(fd, F_SETLEASE, F_UNLCK);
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

}  // namespace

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

namespace {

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
  lease_given_up_for_stop = 0;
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
  if (lease == F_RDLCK) return writer_check::none_seen;
  // Read after the lease: a stop that comes between the two finds the lease
  // gone and marks nothing, so a mark means that the lease was whole when a
  // stop gave it up. It is taken again here, in the pass's own course rather
  // than in the handler: refused, a writer has the file open now; granted,
  // none has, and one that came and went during the stop has changed the
  // file's version, which the comparison of examine_open_file with the
  // status at open tells. Cleared first: a stop once the lease is taken
  // again marks it anew.
  if (lease_given_up_for_stop == 0) return writer_check::writer_came;
  lease_given_up_for_stop = 0;
  if (fcntl(fd, F_SETLEASE, F_RDLCK) == 0) return writer_check::none_seen;
  return errno == EAGAIN ? writer_check::writer_came : writer_check::unknown;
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

}  // namespace v3::platform
