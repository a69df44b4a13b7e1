// The process on POSIX systems.
#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstddef>

#include "platform/interrupting_signals.h"
#include "platform/posix_common.h"
#include "platform/process.h"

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

}  // namespace v3::platform
