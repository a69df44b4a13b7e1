// The process on Windows.
#include <fcntl.h>

#include <atomic>
#include <cstddef>
#include <cstdint>

#include "platform/process.h"
#include "platform/windows_common.h"

namespace v3::platform {
namespace {

// The file a console event removes; read by the handler's thread.
std::atomic<const char*> interrupt_cleanup_path{nullptr};

// Runs on a thread of its own. The temporary file is opened with
// FILE_SHARE_DELETE, so it can be deleted while the pass still writes it: it
// goes once the process has closed it. Returning FALSE hands the event on to
// the default handler, which ends the process as the event asks.
BOOL WINAPI on_console_event(DWORD event) {
  switch (event) {
    case CTRL_C_EVENT:
    case CTRL_BREAK_EVENT:
    case CTRL_CLOSE_EVENT:
    case CTRL_LOGOFF_EVENT:
    case CTRL_SHUTDOWN_EVENT:
      if (const char* path = interrupt_cleanup_path) (void)DeleteFileA(path);
      break;
    default:
      break;
  }
  return FALSE;
}

}  // namespace

void prepare_process() {
  // A descriptor with no handle behind it (the program was started with that
  // standard handle closed) is given the null device, in order, so that a
  // data file opened later cannot take its number.
  for (int fd = 0; fd <= 2; ++fd) {
    const std::intptr_t handle = _get_osfhandle(fd);
    if (handle != -1 && handle != -2) continue;
    const int stand_in = _open("NUL", _O_RDWR | _O_BINARY);
    if (stand_in < 0) continue;
    if (stand_in != fd) {
      (void)_dup2(stand_in, fd);
      (void)_close(stand_in);
    }
  }
  // Windows has no SIGPIPE or SIGXFSZ: a write to a closed pipe just fails.
  (void)SetConsoleCtrlHandler(on_console_event, TRUE);
}

void set_interrupt_cleanup(const char* path) {
  interrupt_cleanup_path = path;
}

bool is_terminal(int fd) {
  // _isatty alone is true for every character device, the NUL device
  // included; only a console has a console mode.
  if (fd < 0 || _isatty(fd) == 0) return false;
  DWORD mode = 0;
  return GetConsoleMode(handle_of(fd), &mode) != 0;
}

bool write_whole(int fd, const char* data, std::size_t size) {
  // _write finishes what it can in one call or fails; a pipe on Windows
  // blocks rather than refusing for lack of room. The loop finishes any
  // partial write all the same.
  while (size > 0) {
    const unsigned piece = size > 0x40000000u ? 0x40000000u : static_cast<unsigned>(size);
    const int written = _write(fd, data, piece);
    if (written <= 0) return false;
    data += written;
    size -= static_cast<std::size_t>(written);
  }
  return true;
}

}  // namespace v3::platform
