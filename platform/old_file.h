// The old file: opened for reading, kept from writers as far as the system
// allows while it is read, and examined for a change. Its open waits a few
// seconds (held_file_wait.h) for a program that has it open for writing
// where the system lets that be seen: on Windows, and on Linux where a read
// lease can be had (open_old_file says when); on Linux also for one that
// holds a lease on it. On Windows it waits as long for a file that another
// program (a virus scanner, the search indexer, a sync client) holds open
// for a moment.
#pragma once

#include <cstdio>

#include "platform/names.h"

namespace v3::platform {

enum class open_result {
  opened,   // the stream is open, and no other program had the file open for writing
  in_use,   // another program had it open for writing, and kept it so through the wait
  refused,  // it cannot be opened, or is not a file or a folder
};

// Opens the file `path` for reading in binary mode, and fills `status` from
// the descriptor actually opened (the target, when `path` is a link), as it
// stands once the file is kept from writers as below. Never waits for
// another process but as said here: a FIFO, a device or anything else that
// is neither a file nor a folder is refused, as is a name that cannot be
// opened. A folder opens, and its first read fails (on Windows it is
// refused).
//
// A file that another program has open for writing is waited for
// (held_file_wait.h), and is `in_use` when the wait ends first; so is, on
// Linux, a file whose open is refused for now because another program holds
// a lease on it (a file server's), which that program gives up when asked.
// Once opened
// the file is kept from writers until close_old_file, as far as the system
// allows:
// - Linux: a read lease on the descriptor. The system refuses it while any
//   descriptor or shared mapping of the file is open for writing, which is
//   what is waited for. Another program's open for writing, or a cut, breaks
//   it; the lease is then given up at once, so that program's open is held
//   back for no more than a moment, and writers_since_open says so. The
//   lease lasts until end_lease, or until close_old_file. Where no
//   lease can be had (the runner neither owns the file nor may lease others'
//   files, the file system or the kernel has no leases, they are turned
//   off, prepare_process has not caught their signal), the file opens
//   without one: only the comparison of examine_open_file with `status`
//   then tells a change.
// - Other POSIX systems: no lease; as above where none can be had.
// - Windows: the file is shared for reading alone, so that while it is open
//   here no program can open it for writing, remove it, move it away or
//   move another file over it (a save that tries fails at once in the
//   program that saves, and the file stays as it is, under its name).
//   Another program that has it open refusing readers, or open for its
//   removal or a move alone, is waited for too, and is `refused` when the
//   wait ends first.
open_result open_old_file(const char* path, std::FILE*& stream, file_status& status);

enum class writer_check {
  none_seen,    // no other program opened the file for writing or cut it, as far as can be told
  writer_came,  // one did: what was read from the file may mix two of its contents
  unknown,      // the system cannot tell
};

// Whether another program opened the file open as `stream` (by
// open_old_file) for writing, or cut it, since it was opened: on Linux,
// whether its lease was broken. A stop of the process (Ctrl-Z, a background
// job's read or write of its terminal) gives up the lease, as a stopped
// process cannot answer a break; once continued, the lease is taken again
// here: refused, the file is open for writing now (writer_came); granted,
// none_seen, and a writer that came and went during the stop has changed
// the file's version. A file opened without a lease, and every file on
// Windows, gives none_seen: the comparison of examine_open_file tells the
// rest.
writer_check writers_since_open(std::FILE* stream);

// Gives up the lease of the old file open as `stream` (open_old_file), for a
// pass that has read all it reads of the file and asked writers_since_open:
// from then on another program's open of the file for writing is not held
// back at all, and writers_since_open tells nothing more. Nothing where no
// lease is held. Where the system refuses, the lease lasts until close, still
// given up at once when broken.
void end_lease(std::FILE* stream);

// Closes the old file opened by open_old_file: its lease ends.
void close_old_file(std::FILE* stream);

// Fills `status` anew from the file open as `stream`. Returns false when the
// system cannot tell.
bool examine_open_file(std::FILE* stream, file_status& status);

}  // namespace v3::platform
