// The small platform layer: what the program needs of the operating system
// beyond the standard library. Each function says what it promises; none of
// them prints anything.
//
// Calling sequence of a run:
//   prepare_process();                      // once, before any file is opened
//   ... for each pass:
//   path_exists(v3_name)                    // anything there: nothing to do
//   stream = open_old_file(old_name)        // never waits on a FIFO or device
//   claim_file(stream)                      // one run at a time per file
//   set_interrupt_cleanup(temp_name); create_new_file(temp_name) ...
//   sync_file, close, rename_new(temp_name, v3_name), sync_current_folder()
//   set_interrupt_cleanup(nullptr); fclose(stream)   // ends the claim
#pragma once

#include <cstddef>
#include <cstdio>

namespace v3::platform {

// Makes the process safe however it was started, before any file is opened:
// - each of the standard descriptors 0, 1 and 2 that is closed is opened on
//   the null device, so a data file can never take a console's number;
// - a broken pipe and a file size limit make writes fail instead of ending
//   the process (SIGPIPE and SIGXFSZ are ignored);
// - an interrupting signal (SIGINT, SIGTERM, SIGHUP, SIGQUIT; on Windows
//   Ctrl-C, Ctrl-Break and closing the console) first removes the file named
//   by set_interrupt_cleanup, then ends the program as that signal would.
//   A signal that was ignored when the program started stays ignored.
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

// True when something, of any kind, may exist under `path`. A link counts
// even when it leads nowhere. Only "no such file" (or a part of the path that
// is not a folder) counts as absent: a name that cannot be examined is
// taken as present, so that it is never replaced.
bool path_exists(const char* path);

// Opens the file `path` for reading in binary mode. Never waits for another
// process: a FIFO, a device or anything else that is neither a file nor a
// folder is refused (nullptr), as is a name that cannot be opened. A folder
// opens, and its first read fails.
std::FILE* open_old_file(const char* path);

enum class claim_result {
  claimed,    // this run alone converts the file until the stream is closed
  busy,       // another run holds the claim
  unclaimed,  // the file system refuses locks: the run goes on unclaimed
};

// Claims the file open as `stream` for this process, without waiting. The
// claim ends when the stream is closed or the process ends, however it ends;
// nothing is left on disk that a person would have to remove.
claim_result claim_file(std::FILE* stream);

// Creates `path` as a new, empty file and opens it for writing in binary
// mode. Fails (returns nullptr) when anything already exists under that name,
// so it never follows a link and never opens a file that it did not create.
std::FILE* create_new_file(const char* path);

// True when `path` no longer names the file open as `stream`: nothing is
// there, or another file was put there under that name since (by a run that
// could not see the claim, where locks are refused or the old file was
// replaced meanwhile). A name that cannot be examined is not known to be
// taken over, and false is returned.
bool name_taken_over(const char* path, std::FILE* stream);

// Removes the file `path` (a link itself, not what it leads to). Never
// removes a folder. Returns true when the file was removed.
bool remove_file(const char* path);

// Makes the bytes already handed to the operating system for `stream` durable
// on disk. The caller flushes the stream first. Returns false on failure.
bool sync_file(std::FILE* stream);

enum class rename_result {
  renamed,       // `from` now stands under the name `to`
  target_taken,  // something already stood under `to`; `from` is as it was
  failed,        // nothing was renamed
};

// Moves the file `from` to the name `to` only if nothing is there: an
// existing file under `to` is never replaced.
rename_result rename_new(const char* from, const char* to);

// Removes the name `second` when it is only another name of the file
// `first`: what a move by link (see rename_new) leaves when it is cut short
// between the link and the removal of the old name. No run writes such a
// file any more, so no claim is needed. Anything else under `second` is left
// alone.
void remove_second_name(const char* second, const char* first);

// Makes renames in the current folder durable, where the system allows it.
// Best effort: a failure is ignored, as some systems cannot sync a folder.
void sync_current_folder();

}  // namespace v3::platform
