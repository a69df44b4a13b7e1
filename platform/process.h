// The process: its set-up before any file is opened, the signals that end
// it, and its standard output. Each call of the platform layer says what it
// promises; none of them prints anything of its own.
#pragma once

#include <cstddef>

namespace v3::platform {

// Makes the process safe however it was started, before any file is opened:
// - each of the standard descriptors 0, 1 and 2 that is closed is opened on
//   the null device, so a data file can never take a console's number;
// - a broken pipe and a file size limit make writes fail instead of ending
//   the process (SIGPIPE and SIGXFSZ are ignored);
// - an interrupting signal (interrupting_signals.h; on Windows Ctrl-C,
//   Ctrl-Break and closing the console) first removes the file named by
//   set_interrupt_cleanup, then ends the program as that signal would.
//   A signal that was ignored when the program started stays ignored.
// - on Linux, the signal by which the system breaks a lease (SIGIO) is
//   caught and unblocked, whatever it was at start: its handler gives up the
//   lease of the old file at once (open_old_file) when the system sent it, or
//   when the lease is being broken; a SIGIO that another process sent gives
//   up nothing. The signals that stop a process from its terminal (SIGTSTP,
//   SIGTTIN, SIGTTOU) are caught too, unless they were ignored at start:
//   their handler gives up the lease, then stops the process as the signal
//   would, so that a stopped run never holds a writer back; once the
//   process is continued, the pass takes the lease again
//   (writers_since_open) and goes on. Until all this
//   has been done, and where any of it fails, no lease is taken.
void prepare_process();

// Names the file that an interrupting signal removes (nullptr for none). The
// name must stay valid until it is replaced; the program's own names are
// string literals.
void set_interrupt_cleanup(const char* path);

// The descriptor of standard output, where all the program's output goes.
inline constexpr int standard_output = 1;

// True when descriptor `fd` is connected to a terminal (a console window).
bool is_terminal(int fd);

// Writes all `size` bytes of `data` to descriptor `fd`: a partial write is
// finished, and an output that cannot take more just now (a non-blocking
// pipe) is waited for. Returns false when the output refused the bytes (a
// closed pipe, a full device); what was not written is then lost.
bool write_whole(int fd, const char* data, std::size_t size);

}  // namespace v3::platform
